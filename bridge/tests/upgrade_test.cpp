/*
 * Checks how an engine built in the background reaches a bridge state: by polling, by parking it
 * while text is being composed, and by the short wait on Enter. The tests hold the sending promise
 * themselves, so they decide whether a result, an error or nothing is there before the call under
 * test. They then compare the readiness, the receiver and the exact lines on standard error. The
 * last test goes through handle_line to show these steps joined in one command.
 */
#include "bridge/src/upgrade.h"

#include <gtest/gtest.h>

#include <chrono>

#include "bridge/src/command_loop.h"
#include "bridge/tests/bridge_fixture.h"
#include "bridge/tests/stderr_capture.h"

namespace lotrevan {
namespace {

using Lines = std::vector<std::string>;

TEST(Upgrade, PollTakesEachKindOfMessage) {
  // What the sending side does before the poll; Drop destroys the promise without a value.
  enum class Send { Nothing, Engine, Error, Drop };
  struct Case {
    const char* name;
    Send send;
    std::string raw_input;
    Readiness readiness;
    bool receiver_kept;
    bool parked;
    Lines lines;
  };
  // The two engine rows differ in raw_input alone: empty text installs at once, "ab" parks. The
  // build error row also has "ab", which shows that a failure is reported without waiting for the
  // composition to end. Only the first row keeps the receiver, as there a result may still come.
  const Case cases[] = {
      {"no message yet", Send::Nothing, "", Readiness::PhaseA, true, false, {}},
      {"engine while idle",
       Send::Engine,
       "",
       Readiness::Full,
       false,
       false,
       {"[ibus-startup] full_upgrade.applied"}},
      {"engine while composing",
       Send::Engine,
       "ab",
       Readiness::FullPending,
       false,
       true,
       {"[ibus-startup] full_upgrade.deferred active_composition=true"}},
      {"build error",
       Send::Error,
       "ab",
       Readiness::Failed,
       false,
       false,
       {"[ibus-startup] full_warmup.failed error=compiled next-word stats has trailing bytes"}},
      {"sender gone",
       Send::Drop,
       "",
       Readiness::Failed,
       false,
       false,
       {"[ibus-startup] full_warmup.disconnected"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Held by pointer so that the Drop case can destroy it while the state still has the future.
    auto sender = std::make_unique<WarmupSender>();
    BridgeState state = first_phase_state(sender.get());
    state.session.raw_input = c.raw_input;
    switch (c.send) {
      case Send::Nothing:
        break;
      case Send::Engine:
        sender->set_value(stand_in_full_engine());
        break;
      case Send::Error:
        sender->set_value(
            WarmupResult(std::unexpect, "compiled next-word stats has trailing bytes"));
        break;
      case Send::Drop:
        sender.reset();
        break;
    }
    // Starts after the setup, so only lines from the poll are compared.
    StderrCapture capture;
    poll_full_warmup(state);
    EXPECT_EQ(state.readiness, c.readiness);
    EXPECT_EQ(state.warmup_receiver.has_value(), c.receiver_kept);
    EXPECT_EQ(state.parked_engine.has_value(), c.parked);
    EXPECT_EQ(capture.lines(), c.lines);
    // Engines change only over an empty composition.
    const bool installed = c.readiness == Readiness::Full;
    EXPECT_EQ(state.session.preview_mode, installed ? PreviewMode::Eager : PreviewMode::Off);
    EXPECT_EQ(state.session.commit_refiner.has_value(), installed);
  }
}

TEST(Upgrade, ParkedEngineWaitsForAnEmptyComposition) {
  WarmupSender sender;
  // Asks for a preview mode other than the Eager seen in the table test, to show that the install
  // takes the mode from the state's own setting.
  BridgeState state = first_phase_state(&sender, PreviewMode::Deferred);
  state.session.raw_input = "ab";
  sender.set_value(stand_in_full_engine());
  StderrCapture capture;
  poll_full_warmup(state);
  // With "ab" still in the composition this call must change nothing and print nothing.
  install_parked_engine_if_idle(state);
  EXPECT_EQ(state.readiness, Readiness::FullPending);

  state.session.clear_composition();
  install_parked_engine_if_idle(state);
  EXPECT_EQ(state.readiness, Readiness::Full);
  EXPECT_FALSE(state.parked_engine.has_value());
  EXPECT_EQ(state.session.preview_mode, PreviewMode::Deferred);
  EXPECT_TRUE(state.session.visible_refiner != nullptr);
  // The engine has left parked_engine by now, so a repeated call finds nothing and adds no third
  // line.
  install_parked_engine_if_idle(state);  // once only
  EXPECT_EQ(capture.lines(), (Lines{"[ibus-startup] full_upgrade.deferred active_composition=true",
                                    "[ibus-startup] full_upgrade.applied_after_idle"}));
}

TEST(Upgrade, EnterWaitOnlyFromTwelveCharacters) {
  WarmupSender sender;
  BridgeState state = first_phase_state(&sender);
  // One character short of the limit: no start line is printed, so the wait was never entered.
  state.session.raw_input = "abcdefghijk";  // 11
  StderrCapture capture;
  enter_wait_for_full_engine(state);
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_TRUE(state.warmup_receiver.has_value());

  // Characters, not bytes: 11 Khmer letters are 33 bytes.
  state.session.raw_input =
      "\xE1\x9E\x80"
      "abcdefghij";
  // One three-byte letter and ten ASCII letters make 11 characters in 13 bytes; a byte count would
  // pass twelve and start the wait.
  enter_wait_for_full_engine(state);
  EXPECT_TRUE(capture.lines().empty());

  state.session.raw_input = "abcdefghijkl";  // 12, nothing sent: the wait times out
  const auto start = std::chrono::steady_clock::now();
  enter_wait_for_full_engine(state);
  // Only a lower bound is checked, since a loaded machine may return later than the 5 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5));
  EXPECT_EQ(capture.lines(), (Lines{"[ibus-startup] enter_wait_for_refiner.start timeout_ms=5",
                                    "[ibus-startup] enter_wait_for_refiner.timeout"}));
  // A timeout is not a failure: the receiver stays, and a later poll can still take the engine.
  EXPECT_TRUE(state.warmup_receiver.has_value());
  EXPECT_EQ(state.readiness, Readiness::PhaseA);
}

TEST(Upgrade, EnterWaitTakesAnEngineThatComesInTime) {
  WarmupSender sender;
  BridgeState state = first_phase_state(&sender);
  state.session.raw_input = "abcdefghijkl";
  // Sent before the wait looks: a timed hand-over would make the test depend on the load.
  sender.set_value(stand_in_full_engine());
  // The composition holds twelve characters, so the engine that arrives is parked, not installed,
  // and no timeout line follows.
  StderrCapture capture;
  enter_wait_for_full_engine(state);
  EXPECT_EQ(state.readiness, Readiness::FullPending);
  EXPECT_FALSE(state.warmup_receiver.has_value());
  EXPECT_EQ(capture.lines(),
            (Lines{"[ibus-startup] enter_wait_for_refiner.start timeout_ms=5",
                   "[ibus-startup] full_upgrade.deferred active_composition=true"}));
}

TEST(Upgrade, EnterWaitSeesTheSenderGone) {
  auto sender = std::make_unique<WarmupSender>();
  BridgeState state = first_phase_state(sender.get());
  state.session.raw_input = "abcdefghijklm";
  // Destroying a promise without a value makes its future ready with a broken-promise error, so
  // the wait ends as disconnected and not as a timeout.
  sender.reset();
  StderrCapture capture;
  enter_wait_for_full_engine(state);
  EXPECT_EQ(state.readiness, Readiness::Failed);
  EXPECT_FALSE(state.warmup_receiver.has_value());
  EXPECT_EQ(capture.lines(), (Lines{"[ibus-startup] enter_wait_for_refiner.start timeout_ms=5",
                                    "[ibus-startup] enter_wait_for_refiner.disconnected"}));
}

// Builds one command line of the protocol; a char argument turns into its character code.
std::string key_line(std::uint32_t keyval) {
  return R"({"cmd":"process_key_event","keyval":)" + std::to_string(keyval) +
         R"(,"keycode":0,"state":0})";
}

TEST(Upgrade, EnterThatCommitsInstallsTheEngineInTheSameCommand) {
  WarmupSender sender;
  BridgeState state = first_phase_state(&sender);
  for (char c : std::string("knhomsrolanh")) handle_line(state, key_line(c));
  // Twelve keys reach the length at which Enter may wait, so the log below also proves that no
  // wait took place.
  ASSERT_EQ(state.session.raw_input.size(), 12u);
  sender.set_value(stand_in_full_engine());

  // Opened after the typing, so lines from those twelve commands are not counted.
  StderrCapture capture;
  const LineOutcome outcome = handle_line(state, key_line(0xFF0D));
  ASSERT_TRUE(outcome.answer.has_value());
  // The opening quote in the pattern matters: a null commit_text would not match it.
  EXPECT_NE(outcome.answer->find(R"("commit_text":")"), std::string::npos) << *outcome.answer;
  EXPECT_NE(outcome.answer->find(R"("readiness":"full")"), std::string::npos) << *outcome.answer;
  // The first poll of the command already parks the engine; the Enter then has no wait.
  EXPECT_EQ(capture.lines(), (Lines{"[ibus-startup] full_upgrade.deferred active_composition=true",
                                    "[ibus-startup] full_upgrade.applied_after_idle"}));
  EXPECT_EQ(state.readiness, Readiness::Full);
}

}  // namespace
}  // namespace lotrevan
