// SPDX-License-Identifier: Apache-2.0
// Processor faults and invalid-parameter reports inside the call frame: each
// kind of fault reaches the frame as its own class and leaves its code and
// address in the failure text, on any thread, and the library goes on
// working afterwards.
#include "frame/fault_translation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "frame/call_frame.h"
#include "frame/failure_text.h"
#include "frame/fault_ops.h"
#include "support/guarded_buffer.h"
#include "support/threads.h"
#include "tervane.h"

namespace tervane::test {
namespace {

// Under the emulator (see RunningUnderEmulator) some codes arrive wrongly (an
// access violation as an illegal instruction, an integer divide error as an
// invalid float operation); the faults are still contained.

// The class text each code must produce.
std::string TextFor(uint32_t code) {
  switch (code) {
    case 0xC0000005:
      return "access violation";
    case 0xC0000025:
      return "noncontinuable exception";
    case 0xC000008C:
      return "array bounds exceeded";
    case 0xC000008D:
      return "float denormal operand";
    case 0xC000008E:
    case 0xC0000094:
      return "devide by zero";
    case 0xC000008F:
      return "float inexact result";
    case 0xC0000091:
    case 0xC0000095:
      return "overflow";
    case 0xC0000092:
      return "stack check";
    case 0xC0000093:
      return "float underflow";
    case 0xC0000096:
      return "priv. instruction";
    default:
      return "exception";
  }
}

std::string ExpectedText(uint32_t code, const void* address) {
  char text[128];
  std::snprintf(text, sizeof text, "%s( %x ) Address: %0*" PRIXPTR, TextFor(code).c_str(),
                static_cast<unsigned>(code), static_cast<int>(2 * sizeof(void*)),
                reinterpret_cast<uintptr_t>(address));
  return text;
}

struct Outcome {
  int result;
  uint32_t status;
  std::string text;
};

template <typename Operation>
Outcome RunInFrame(Operation operation) {
  platform::SetLastError(0);
  PublishFailureText(std::string(kFailureTextSize - 1, 'x').c_str());
  const int result = RunFrame(operation);
  return {result, platform::GetLastError(), std::string(LastErrorText())};
}

// The code and address a failure text carries.
bool ParseFailureText(const std::string& text, uint32_t* code, uintptr_t* address) {
  const auto open = text.find("( ");
  const auto close = text.find(" ) Address: ");
  if (open == std::string::npos || close == std::string::npos) return false;
  *code = static_cast<uint32_t>(std::stoul(text.substr(open + 2, close - open - 2), nullptr, 16));
  *address = static_cast<uintptr_t>(std::stoull(text.substr(close + 12), nullptr, 16));
  return true;
}

void ExpectNormalCallWorks() {
  char digest[33] = {};
  platform::SetLastError(ERR_EXCEPTION);
  EXPECT_EQ(md5digest("abc", digest, 3), 1);
  EXPECT_EQ(platform::GetLastError(), 0u);
  EXPECT_STREQ(digest, "900150983cd24fb0d6963f7d28e17f72");
}

struct FaultCase {
  const char* name;
  int (*operation)();
  const unsigned char* at;
  uint32_t code;
  // Other codes a platform reports for the same fault (see the emulator above,
  // and Wine on x64 reports INT_MIN / -1 as a division by zero).
  std::vector<uint32_t> alsoAccepted;
};

std::vector<FaultCase> InstructionFaults() {
  std::vector<FaultCase> cases = {
    {"null write", &tervane_test_write_null, tervane_test_write_null_at, 0xC0000005, {}},
    {"integer divide by zero",
     &tervane_test_int_divide_zero,
     tervane_test_int_divide_zero_at,
     0xC0000094,
     {}},
    {"INT_MIN / -1",
     &tervane_test_int_divide_overflow,
     tervane_test_int_divide_overflow_at,
     0xC0000095,
     {}},
    {"ud2", &tervane_test_illegal_instruction, tervane_test_illegal_instruction_at, 0xC000001D, {}},
    {"hlt", &tervane_test_halt, tervane_test_halt_at, 0xC0000096, {}},
    {"cli", &tervane_test_clear_interrupts, tervane_test_clear_interrupts_at, 0xC0000096, {}},
    {"unsigned divide by zero in memory",
     &tervane_test_divide_memory_zero,
     tervane_test_divide_memory_zero_at,
     0xC0000094,
     {}},
    {"unsigned quotient too large",
     &tervane_test_divide_memory_overflow,
     tervane_test_divide_memory_overflow_at,
     0xC0000095,
     {}},
    {"byte quotient too large",
     &tervane_test_divide_byte_overflow,
     tervane_test_divide_byte_overflow_at,
     0xC0000095,
     {}},
#if defined(__x86_64__)
    {"INT64_MIN / -1",
     &tervane_test_divide_quad_overflow,
     tervane_test_divide_quad_overflow_at,
     0xC0000095,
     {}},
#endif
  };
  // Wine reports every divide error as a division by zero.
#if defined(_WIN32)
  for (FaultCase& c : cases) {
    if (c.code == 0xC0000095) c.alsoAccepted.push_back(0xC0000094);
  }
#endif
  if (RunningUnderEmulator()) {
    for (FaultCase& c : cases)
      c.alsoAccepted.insert(c.alsoAccepted.end(), {0xC000001D, 0xC0000090});
  }
  return cases;
}

void CheckFault(const FaultCase& c, const Outcome& outcome) {
  EXPECT_EQ(outcome.result, 0) << c.name;
  EXPECT_EQ(outcome.status, ERR_EXCEPTION) << c.name;
  uint32_t code = 0;
  uintptr_t address = 0;
  ASSERT_TRUE(ParseFailureText(outcome.text, &code, &address)) << c.name << ": " << outcome.text;
  const bool accepted = code == c.code || std::find(c.alsoAccepted.begin(), c.alsoAccepted.end(),
                                                    code) != c.alsoAccepted.end();
  EXPECT_TRUE(accepted) << c.name << ": " << std::hex << code;
  EXPECT_EQ(outcome.text, ExpectedText(code, c.at)) << c.name;
}

void RunInstructionFaults() {
  for (const FaultCase& c : InstructionFaults()) {
    CheckFault(c, RunInFrame([&] { return c.operation(); }));
    ExpectNormalCallWorks();
  }
}

TEST(FaultTranslation, InstructionFaultsOnTheLoadingThread) { RunInstructionFaults(); }

// The emulator raises no floating-point traps at all, so the float cases skip
// there.
struct FloatCase {
  FloatFault fault;
  uint32_t code;
  // Wine reports a denormal operand as an underflow, as the Linux kernel
  // tells it; Windows has a code of its own for it.
  uint32_t alsoAcceptedUnderWine;
};

void RunFloatFaults() {
  const FloatCase cases[] = {
    {FloatFault::kDivideByZero, 0xC000008E, 0},
    {FloatFault::kOverflow, 0xC0000091, 0},
    {FloatFault::kUnderflow, 0xC0000093, 0},
    {FloatFault::kInexact, 0xC000008F, 0},
    {FloatFault::kInvalid, 0xC0000090, 0},
#if defined(__x86_64__)
    {FloatFault::kDenormal, 0xC000008D, 0xC0000093},
#endif
  };
  for (const FloatCase& c : cases) {
    const std::string name = TextFor(c.code);
    const Outcome outcome = RunInFrame([&] { return RaiseFloatFault(c.fault); });
    EXPECT_EQ(outcome.result, 0) << name;
    EXPECT_EQ(outcome.status, ERR_EXCEPTION) << name;
    uint32_t code = 0;
    uintptr_t address = 0;
    ASSERT_TRUE(ParseFailureText(outcome.text, &code, &address)) << name << ": " << outcome.text;
#if defined(_WIN32)
    EXPECT_TRUE(code == c.code || (c.alsoAcceptedUnderWine != 0 && code == c.alsoAcceptedUnderWine))
        << name << ": " << std::hex << code;
#else
    EXPECT_EQ(code, c.code) << name << ": " << std::hex << code;
#endif
    EXPECT_NE(address, 0u) << name;
    EXPECT_EQ(outcome.text, ExpectedText(code, reinterpret_cast<void*>(address))) << name;
    // The trap the operation enabled must not outlive the call.
    EXPECT_FALSE(FloatTrapsEnabled()) << name;
    ExpectNormalCallWorks();
  }
}

TEST(FaultTranslation, FloatFaultsOnTheLoadingThread) {
  if (RunningUnderEmulator()) GTEST_SKIP() << "the emulator raises no floating-point traps";
  RunFloatFaults();
}

// A fault in an inner guarded region goes back to that region only; the
// outer one runs on and still catches its own fault.
TEST(FaultTranslation, NestedGuardsEachGetTheirOwnFault) {
  struct Nested {
    bool innerReturned = false;
    platform::FaultRecord inner{};
  } nested;
  int result = -1;
  platform::FaultRecord outer{};
  const bool completed = platform::RunGuarded(
      [](void* context) {
        auto* n = static_cast<Nested*>(context);
        int ignored = 0;
        n->innerReturned = !platform::RunGuarded([](void*) { return tervane_test_write_null(); },
                                                 nullptr, &ignored, &n->inner);
        return tervane_test_int_divide_zero();
      },
      &nested, &result, &outer);
  EXPECT_FALSE(completed);
  EXPECT_TRUE(nested.innerReturned);
  if (!RunningUnderEmulator()) {
    EXPECT_EQ(nested.inner.code, 0xC0000005u);
    EXPECT_EQ(outer.code, 0xC0000094u);
  }
  EXPECT_EQ(nested.inner.address, static_cast<const void*>(tervane_test_write_null_at));
  EXPECT_EQ(outer.address, static_cast<const void*>(tervane_test_int_divide_zero_at));
}

// C++ exceptions are the frame's business: they pass through the guard.
TEST(FaultTranslation, ExceptionsPassThroughTheGuard) {
  int result = 0;
  platform::FaultRecord fault{};
  EXPECT_THROW(
      platform::RunGuarded([](void*) -> int { throw std::bad_alloc(); }, nullptr, &result, &fault),
      std::bad_alloc);
  // The frame's own clause still handles it afterwards.
  const Outcome outcome = RunInFrame([]() -> int { throw std::bad_alloc(); });
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.status, ERR_EXCEPTION);
  EXPECT_EQ(outcome.text, "bad allocation");
  ExpectNormalCallWorks();
}

// Every code of the table gets its own class; anything else the base class.
TEST(FaultTranslation, EachCodeBecomesItsClass) {
  const struct {
    uint32_t code;
    const std::type_info& type;
  } cases[] = {
      {0xC0000005, typeid(access_violation)},      {0xC0000025, typeid(noncontinuable_exception)},
      {0xC000008C, typeid(array_bounds_exceeded)}, {0xC000008D, typeid(flt_denormal_operand)},
      {0xC000008E, typeid(divide_by_zero)},        {0xC000008F, typeid(flt_inexact_result)},
      {0xC0000090, typeid(CSEHException)},         {0xC0000091, typeid(overflow)},
      {0xC0000092, typeid(flt_stack_check)},       {0xC0000093, typeid(flt_underflow)},
      {0xC0000094, typeid(divide_by_zero)},        {0xC0000095, typeid(overflow)},
      {0xC0000096, typeid(priv_instruction)},      {0xC000001D, typeid(CSEHException)},
      {0xC00000FD, typeid(CSEHException)},         {0x80000003, typeid(CSEHException)},
  };
  int marker = 0;
  for (const auto& c : cases) {
    const platform::FaultRecord record{c.code, &marker, 0};
    try {
      TranslateStructuredException(c.code, &record);
      ADD_FAILURE() << "returned";
    } catch (const CSEHException& fault) {
      EXPECT_EQ(typeid(fault), c.type) << std::hex << c.code;
      EXPECT_EQ(fault.GetCode(), c.code);
      EXPECT_EQ(fault.m_pAddress, &marker) << std::hex << c.code;
      EXPECT_EQ(fault.what(), TextFor(c.code)) << std::hex << c.code;
      // A copy keeps both fields.
      const CSEHException copy(fault);
      EXPECT_EQ(copy.GetCode(), c.code);
      EXPECT_EQ(copy.m_pAddress, &marker) << std::hex << c.code;
    }
  }
}

// --- Invalid-parameter reports ---------------------------------------------

using Text = std::u16string;

Text Repeated(std::size_t length, char16_t first) {
  Text text(length, u'\0');
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char16_t>(first + i % 26);
  return text;
}

// Calls the handler as the runtime does and takes the report it throws.
InvalidParameterException* Report(const char16_t* expression, const char16_t* function,
                                  const char16_t* file, uint32_t line, uintptr_t reserved) {
  try {
    OnInvalidParameter(expression, function, file, line, reserved);
  } catch (InvalidParameterException* report) {
    return report;
  }
  ADD_FAILURE() << "the handler returned";
  return nullptr;
}

template <std::size_t N>
Text FieldText(const platform::ReportChar (&field)[N]) {
  std::size_t length = 0;
  while (length < N && field[length] != 0) ++length;
  EXPECT_LT(length, N) << "field not terminated";
  return Text(field, length);
}

template <std::size_t N>
bool TailIsZero(const platform::ReportChar (&field)[N], std::size_t from) {
  for (std::size_t i = from; i < N; ++i) {
    if (field[i] != 0) return false;
  }
  return true;
}

TEST(InvalidParameter, ReportTextsAreCopiedAndCut) {
  const Text longExpression = Repeated(2000, u'a');
  const Text longFunction = Repeated(500, u'A');
  const Text longFile = Repeated(400, u'k');
  const Text exactExpression = Repeated(1028, u'b');
  const Text exactFunction = Repeated(320, u'c');
  const Text exactFile = Repeated(300, u'd');
  const struct {
    const char* name;
    const char16_t* expression;
    const char16_t* function;
    const char16_t* file;
    uint32_t line;
    uintptr_t reserved;
    Text wantExpression, wantFunction, wantFile;
  } cases[] = {
      {"all null", nullptr, nullptr, nullptr, 0, 0, u"", u"", u""},
      {"null texts keep line and reserved", nullptr, nullptr, nullptr, 77, 0xBEEF, u"", u"", u""},
      {"short texts", u"buffer != nullptr", u"_snprintf_s", u"printf.c", 12, 3,
       u"buffer != nullptr", u"_snprintf_s", u"printf.c"},
      {"empty texts", u"", u"", u"", 1, 1, u"", u"", u""},
      {"one null among texts", u"x", nullptr, u"f.c", 5, 0, u"x", u"", u"f.c"},
      {"long texts are cut", longExpression.c_str(), longFunction.c_str(), longFile.c_str(), 9, 9,
       longExpression.substr(0, 1028), longFunction.substr(0, 320), longFile.substr(0, 300)},
      {"texts that just fit", exactExpression.c_str(), exactFunction.c_str(), exactFile.c_str(),
       0xFFFFFFFF, static_cast<uintptr_t>(-1), exactExpression, exactFunction, exactFile},
  };
  for (const auto& c : cases) {
    InvalidParameterException* report =
        Report(c.expression, c.function, c.file, c.line, c.reserved);
    ASSERT_NE(report, nullptr) << c.name;
    EXPECT_TRUE(FieldText(report->m_szExpression) == c.wantExpression) << c.name;
    EXPECT_TRUE(FieldText(report->m_szFunction) == c.wantFunction) << c.name;
    EXPECT_TRUE(FieldText(report->m_szFile) == c.wantFile) << c.name;
    // A copied text leaves every character after it zero.
    EXPECT_TRUE(c.expression == nullptr ||
                TailIsZero(report->m_szExpression, c.wantExpression.size()))
        << c.name;
    EXPECT_TRUE(c.function == nullptr || TailIsZero(report->m_szFunction, c.wantFunction.size()))
        << c.name;
    EXPECT_TRUE(c.file == nullptr || TailIsZero(report->m_szFile, c.wantFile.size())) << c.name;
    EXPECT_EQ(report->m_nLine, c.line) << c.name;
    EXPECT_EQ(report->m_pReserved, c.reserved) << c.name;
    delete report;
  }
}

// A text that cannot be read gives an empty report, whichever text it is,
// and also when it becomes unreadable part way.
void RunUnreadableReportTexts() {
  GuardedBuffer unreadable(64);
  unreadable.Protect(Access::kNone);
  // Readable characters with no NUL before the inaccessible page.
  GuardedBuffer runsOff(4 * sizeof(char16_t));
  std::memset(runsOff.data(), 'r', runsOff.size());
  const auto* bad = reinterpret_cast<const char16_t*>(unreadable.data());
  const auto* partial = reinterpret_cast<const char16_t*>(runsOff.data());
  const struct {
    const char* name;
    const char16_t* expression;
    const char16_t* function;
    const char16_t* file;
  } cases[] = {
      {"expression", bad, u"f", u"g"},
      {"function", u"e", bad, u"g"},
      {"file", u"e", u"f", bad},
      {"expression runs into an unreadable page", partial, u"f", u"g"},
  };
  for (const auto& c : cases) {
    InvalidParameterException* report = Report(c.expression, c.function, c.file, 42, 0x1234);
    ASSERT_NE(report, nullptr) << c.name;
    EXPECT_TRUE(FieldText(report->m_szExpression).empty()) << c.name;
    EXPECT_TRUE(FieldText(report->m_szFunction).empty()) << c.name;
    EXPECT_TRUE(FieldText(report->m_szFile).empty()) << c.name;
    EXPECT_EQ(report->m_nLine, 0u) << c.name;
    EXPECT_EQ(report->m_pReserved, 0u) << c.name;
    delete report;
  }
}

TEST(InvalidParameter, UnreadableTextGivesEmptyReportOnTheLoadingThread) {
  RunUnreadableReportTexts();
}

// Through the frame: the report becomes a status and "line : reserved", and
// the frame releases the object (the leak check run of this suite sees it).
TEST(InvalidParameter, FrameWritesLineAndReserved) {
  GuardedBuffer unreadable(16);
  unreadable.Protect(Access::kNone);
  const auto* bad = reinterpret_cast<const char16_t*>(unreadable.data());
  const struct {
    const char* name;
    int (*operation)(const char16_t* bad);
    const char* text;
  } cases[] = {
      {"a bounded function refuses a null buffer",
       [](const char16_t*) { return platform::SnprintfS(nullptr, 0, 1, "%d", 1); }, "0 : 0"},
      {"a bounded copy overruns its target",
       [](const char16_t*) {
         char target[4];
         return platform::MemcpyS(target, sizeof target, "too long", 8);
       },
       "0 : 0"},
      {"a detailed report",
       [](const char16_t*) -> int { OnInvalidParameter(u"e", u"f", u"g", 1234, 0xABCDEF); },
       "1234 : abcdef"},
      {"a report with an unreadable text",
       [](const char16_t* text) -> int { OnInvalidParameter(text, u"f", u"g", 55, 66); }, "0 : 0"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = RunInFrame([&] { return c.operation(bad); });
    EXPECT_EQ(outcome.result, 0) << c.name;
    EXPECT_EQ(outcome.status, ERR_INVALID_PARAMETER) << c.name;
    EXPECT_EQ(outcome.text, c.text) << c.name;
    ExpectNormalCallWorks();
  }
}

// Before the other new-thread cases: under the emulator the skip itself
// raises an exception on the first thread, which must come before any other
// thread has run.
TEST(FloatFaultsOnANewThread, FloatFaults) {
  if (RunningUnderEmulator()) GTEST_SKIP() << "the emulator raises no floating-point traps";
  RunThreads(1, [](int) { RunFloatFaults(); });
}

// --- The same on a thread created after load ------------------------------
//
// These come last, after every case on the loading thread: under the
// emulator a fault on the first thread crashes the emulator itself once any
// other thread has been started (Windows itself has no such limit).

TEST(OnANewThread, InstructionFaults) {
  RunThreads(1, [](int) { RunInstructionFaults(); });
}

TEST(OnANewThread, UnreadableReportTextGivesEmptyReport) {
  RunThreads(1, [](int) { RunUnreadableReportTexts(); });
}

}  // namespace
}  // namespace tervane::test
