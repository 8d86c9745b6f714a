// The native function table as the engine reaches it: through MainFrame's event handler, with the
// engine's own values, and recording fakes behind the rows.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/headless.h"
#include "engine/value.h"
#include "port/text.h"
#include "repair/commands.h"
#include "shell/main_frame.h"

namespace {

using engine::ScopedValue;
namespace headless = engine::headless;

std::string Text(const std::optional<std::u16string>& s) { return s ? port::ToUtf8(*s) : "<none>"; }

// Every command records its name and arguments; results are fixed so a test can tell them apart.
struct Recorder {
  // One entry for each command run, in call order. The lambdas add theirs before they return or
  // throw, so a failing command is listed too.
  std::vector<std::string> calls;
  // Only wordRecovery looks at this, and it does so when it runs, so the flag also works when set
  // after Commands() was called.
  bool throwing = false;

  // The lambdas keep a pointer to this recorder, so it must outlive the frame and must not be
  // moved. The tests declare it before the frame, which destroys it afterwards.
  shell::CommandSet Commands() {
    shell::CommandSet c;
    // The command takes nothing, yet the table wants one argument from the script and drops it: a
    // call with none is not handled.
    c.sciterCallC = [this] { calls.push_back("SciterCallC()"); return 1; };
    c.getAppVersion = [this] { calls.push_back("GetAppVersion()"); return std::u16string(u"3.0.2.2"); };
    c.getAppIofo = [this](const std::u16string& p) {
      calls.push_back("GetAppIofo(" + port::ToUtf8(p) + ")");
      return std::u16string(u"Quillmoor Excel Restorix");
    };
    c.wordRecovery = [this](const std::u16string& a) {
      calls.push_back("WordRecovery(" + port::ToUtf8(a) + ")");
      if (throwing) throw std::runtime_error("boom");
      return 42;
    };
    c.createFolderDir = [this](const std::u16string& a) { calls.push_back("CreateFolderDir(" + port::ToUtf8(a) + ")"); return 1; };
    c.saveFilePath = [this](const std::u16string& a) { calls.push_back("SaveFilePath(" + port::ToUtf8(a) + ")"); return 7; };
    c.copyRepairFile = [this](const std::u16string& s, const std::u16string& t) {
      calls.push_back("CopyRepairFile(" + port::ToUtf8(s) + "," + port::ToUtf8(t) + ")");
      return 1;
    };
    // Returns nothing, which is why a handled Close leaves "undefined" in the slot.
    c.close = [this](const std::optional<std::u16string>& f) { calls.push_back("Close(" + Text(f) + ")"); };
    c.repairSummary = [this] {
      calls.push_back("RepairSummary()");
      // The umlaut and the line break would show a text that was converted wrongly or cut at the
      // first line.
      return std::u16string(u"Sheet \u00c4pfel: 3 of 8 rows kept\nAll other parts were intact");
    };
    return c;
  }
};

// What a result slot holds, written the way the cases below state it.
std::string Describe(const Value* v) {
  switch (v->t) {
    case T_UNDEFINED: return "undefined";
    case T_INT: {
      int32_t n = 0;
      engine::ValueIntData(v, &n);
      return "int " + std::to_string(n);
    }
    case T_STRING: {
      const char16_t* chars = nullptr;
      size_t length = 0;
      engine::ValueStringData(v, &chars, &length);
      // Built with the length from the engine and not up to a terminating null, so the whole text
      // is compared.
      return "string \"" + port::ToUtf8(std::u16string(chars, length)) + "\"";
    }
    // No case expects this form, so an unforeseen type fails the comparison and its number appears
    // in the message.
    default: return "type " + std::to_string(v->t);
  }
}

struct Case {
  const char* name;
  std::vector<ScopedValue> args;
  bool handled;
  std::string call;    // what the command saw, "" when none ran
  std::string result;  // the slot afterwards; unhandled calls leave the sentinel
};

// A row matches only on the exact name, letter case and blanks included, and on the exact number
// of arguments: WordRecovery runs with one and is unhandled with none or two. Unhandled means that
// no command ran and the slot was not touched.
TEST(NativeFunctionTable, NamesCountsConversionsAndArgumentOrder) {
  // The recorder's numbers are 1, 7 and 42, so -99 found after a call can only be the value put in
  // before it.
  const std::string untouched = "int -99";
  auto s = [](const char16_t* t) { return ScopedValue::String(t); };
  std::vector<Case> cases;
  cases.push_back({"WordRecovery", {}, false, "", untouched});
  cases.push_back({"WordRecovery", {s(u"progress")}, true, "WordRecovery(progress)", "int 42"});
  cases.push_back({"WordRecovery", {s(u"progress"), s(u"x")}, false, "", untouched});
  cases.push_back({"wordrecovery", {s(u"progress")}, false, "", untouched});
  cases.push_back({"WordRecovery ", {s(u"progress")}, false, "", untouched});
  cases.push_back({"WordRecovery", {s(u"/tmp/b\u00e4d.xlsx")}, true, "WordRecovery(/tmp/b\u00e4d.xlsx)", "int 42"});
  cases.push_back({"GetAppVersion", {}, true, "GetAppVersion()", "string \"3.0.2.2\""});
  cases.push_back({"GetAppVersion", {s(u"x")}, false, "", untouched});
  cases.push_back({"GetAppIofo", {s(u"\\StringFileInfo\\%04x%04x\\FileDescription")}, true,
                   "GetAppIofo(\\StringFileInfo\\%04x%04x\\FileDescription)", "string \"Quillmoor Excel Restorix\""});
  cases.push_back({"SciterCallC", {ScopedValue()}, true, "SciterCallC()", "int 1"});
  cases.push_back({"SciterCallC", {}, false, "", untouched});
  // Numbers and other non-strings arrive as the text a script would print.
  cases.push_back({"CreateFolderDir", {ScopedValue::Int(5)}, true, "CreateFolderDir(5)", "int 1"});
  cases.push_back({"CreateFolderDir", {ScopedValue::Int(-12)}, true, "CreateFolderDir(-12)", "int 1"});
  cases.push_back({"CreateFolderDir", {ScopedValue::Float(1.5)}, true, "CreateFolderDir(1.5)", "int 1"});
  cases.push_back({"CreateFolderDir", {ScopedValue::Bool(true)}, true, "CreateFolderDir(true)", "int 1"});
  cases.push_back({"CreateFolderDir", {ScopedValue()}, true, "CreateFolderDir(undefined)", "int 1"});
  cases.push_back({"SaveFilePath", {s(u"progress")}, true, "SaveFilePath(progress)", "int 7"});
  cases.push_back({"SaveFilePath", {}, false, "", untouched});
  cases.push_back({"CopyRepairFile", {s(u"/data/hidden.xlsx"), s(u"/home/u/out.xlsx")}, true,
                   "CopyRepairFile(/data/hidden.xlsx,/home/u/out.xlsx)", "int 1"});
  cases.push_back({"CopyRepairFile", {s(u"/data/hidden.xlsx")}, false, "", untouched});
  // Only the integer 0 means "no folder": the text "0" and the number 0.5 are folders.
  cases.push_back({"Close", {ScopedValue::Int(0)}, true, "Close(<none>)", "undefined"});
  cases.push_back({"Close", {s(u"/data/")}, true, "Close(/data/)", "undefined"});
  cases.push_back({"Close", {s(u"0")}, true, "Close(0)", "undefined"});
  cases.push_back({"Close", {ScopedValue::Float(0.5)}, true, "Close(0.5)", "undefined"});
  cases.push_back({"Close", {}, false, "", untouched});
  cases.push_back({"RepairSummary", {}, true, "RepairSummary()",
                   "string \"Sheet \u00c4pfel: 3 of 8 rows kept\nAll other parts were intact\""});
  cases.push_back({"RepairSummary", {s(u"x")}, false, "", untouched});
  cases.push_back({"", {}, false, "", untouched});
  cases.push_back({"Unknown", {s(u"x")}, false, "", untouched});

  for (Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(c.args.size()) + " argument(s)");
    // A recorder and a frame for each case, so a call made in one case cannot count in the next.
    Recorder recorder;
    shell::MainFrame frame(*headless::Api(), nullptr, {}, recorder.Commands());
    std::vector<Value> argv;
    // Copies the bare Value structs, which still refer to what the ScopedValues own. The array
    // releases nothing itself, so c.args must live until the call is over.
    for (ScopedValue& a : c.args) argv.push_back(*a.get());
    ScopedValue result = ScopedValue::Int(-99);
    int handled = headless::CallScript(frame.window(), c.name, unsigned(argv.size()), argv.data(), result.get());
    EXPECT_EQ(handled != 0, c.handled);
    // The test for an empty list comes first because front() must not be called on an empty
    // vector.
    EXPECT_EQ(recorder.calls.empty() ? "" : recorder.calls.front(), c.call);
    // The line above looks at the first call only; this catches a second command run by the same
    // request.
    EXPECT_LE(recorder.calls.size(), 1u);
    EXPECT_EQ(Describe(result.get()), c.result);
  }
}

// The name pointer itself is null here, unlike the empty name in the table above, so it must be
// checked before it is compared with any row.
TEST(NativeFunctionTable, MissingNameIsNotHandled) {
  Recorder recorder;
  shell::MainFrame frame(*headless::Api(), nullptr, {}, recorder.Commands());
  ScopedValue result = ScopedValue::Int(-99);
  EXPECT_EQ(headless::CallScript(frame.window(), nullptr, 0, nullptr, result.get()), 0);
  EXPECT_TRUE(recorder.calls.empty());
}

TEST(NativeFunctionTable, CallerArgumentsStayUnchanged) {
  // Conversions work on copies: the engine's values must come back as they went in.
  Recorder recorder;
  shell::MainFrame frame(*headless::Api(), nullptr, {}, recorder.Commands());
  ScopedValue five = ScopedValue::Int(5);
  ScopedValue result;
  ASSERT_EQ(headless::CallScript(frame.window(), "CreateFolderDir", 1, five.get(), result.get()), 1);
  // CreateFolderDir takes text, so the 5 had to become "5" on the way. Converted in place, this
  // would read as a string.
  EXPECT_EQ(Describe(five.get()), "int 5");
}

// The command notes its call and then throws. The frame has to catch that, answer "not handled"
// and leave the slot as it was, since the caller is the engine and not code that expects C++
// exceptions.
TEST(NativeFunctionTable, ExceptionOfACommandStaysOnTheNativeSide) {
  Recorder recorder;
  recorder.throwing = true;
  shell::MainFrame frame(*headless::Api(), nullptr, {}, recorder.Commands());
  ScopedValue path = ScopedValue::String(u"/tmp/x.xlsx");
  ScopedValue result = ScopedValue::Int(-99);
  // Starts as 1 so that the 0 checked below must come from the call: if the exception got through,
  // the assignment would not happen.
  int handled = 1;
  EXPECT_NO_THROW(handled = headless::CallScript(frame.window(), "WordRecovery", 1, path.get(), result.get()));
  EXPECT_EQ(handled, 0);
  EXPECT_EQ(Describe(result.get()), "int -99");
}

TEST(MainFrame, CreatesTheMainWindowWithInspectorAndSubscribesToEverything) {
  Recorder recorder;
  shell::MainFrame frame(*headless::Api(), nullptr, {}, recorder.Commands());
  ASSERT_NE(frame.window(), nullptr);
  // Compared as a whole value, so an added flag fails the test just as a lost one does.
  EXPECT_EQ(headless::CreatedFlags(frame.window()), 0x280u);
  EXPECT_EQ(headless::Subscription(frame.window()), 0xFFFFu);
  // The window is destroyed from outside the frame, which must notice it and give up its handle:
  // window() is null from then on.
  headless::DestroyWindow(frame.window());
  EXPECT_EQ(frame.window(), nullptr);
}

TEST(MainFrame, RealCommandsAnswerThroughTheTable) {
  // The program's own rows reach the real commands: "progress" answers a target from 1 to 60.
  RepairSession session;
  // The commands work on the session, which is declared first and so outlives the frame.
  shell::MainFrame frame(*headless::Api(), nullptr, {}, shell::CommandSet::Program(session));
  ScopedValue progress = ScopedValue::String(u"progress");
  ScopedValue result;
  ASSERT_EQ(headless::CallScript(frame.window(), "WordRecovery", 1, progress.get(), result.get()), 1);
  ASSERT_EQ(result.type(), unsigned(T_INT));
  // 0 lies outside the accepted range, so a read that left it unchanged would fail the check for
  // at least 1.
  int32_t target = 0;
  engine::ValueIntData(result.get(), &target);
  EXPECT_GE(target, 1);
  EXPECT_LE(target, 60);
}

}  // namespace
