# Packs a model fixture with lotrevan-pack, opens the container again and
# compares both files with the originals.
# Variables: PACK (the tool), FIXTURE (a directory with config.json and model.safetensors), WORK.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${PACK} pack ${FIXTURE}/config.json ${FIXTURE}/model.safetensors
                        ${WORK}/model.pack RESULT_VARIABLE packed)
if(NOT packed EQUAL 0)
  message(FATAL_ERROR "lotrevan-pack pack failed: ${packed}")
endif()
execute_process(COMMAND ${PACK} unpack ${WORK}/model.pack ${WORK} RESULT_VARIABLE unpacked)
if(NOT unpacked EQUAL 0)
  message(FATAL_ERROR "lotrevan-pack unpack failed: ${unpacked}")
endif()
foreach(name config.json model.safetensors)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${FIXTURE}/${name} ${WORK}/${name}
                  RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "${name} differs after the round trip")
  endif()
endforeach()
