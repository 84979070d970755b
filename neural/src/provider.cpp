#include "neural/src/provider.h"

#include <cstring>

namespace lotrevan {

// Until the model readers exist no provider is ever registered.
bool provider_from_env() { return false; }

char* last_status_c_string() {
  char* text = new char[1];
  text[0] = '\0';
  return text;
}

}  // namespace lotrevan
