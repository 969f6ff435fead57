// The fake layer on Windows.  The program calls the system's functions
// through its import table: each call goes through a pointer named
// __imp_<function>, which the linker otherwise takes from KERNEL32's import
// library.  Defining those pointers here sends the calls to the fake.
//
// The C runtime and the test framework call some of the same functions
// (their clocks read the counter), so outside the fake's window the calls go
// on to KERNEL32's own functions.
#include "fake_platform.h"

namespace {

template <typename Function>
Function System(const char* name) {
  // A function found by name comes as a generic function pointer; going
  // through void (*)() tells the compiler the cast is meant.
  const FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name);
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

BOOL WINAPI FakeQueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!fake::Engaged()) {
    static const auto system = System<decltype(&FakeQueryPerformanceFrequency)>(
        "QueryPerformanceFrequency");
    return system(frequency);
  }
  return fake::Frequency(frequency) ? TRUE : FALSE;
}

BOOL WINAPI FakeQueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!fake::Engaged()) {
    static const auto system = System<decltype(&FakeQueryPerformanceCounter)>(
        "QueryPerformanceCounter");
    return system(count);
  }
  return fake::Counter(count) ? TRUE : FALSE;
}

VOID WINAPI FakeSleep(DWORD milliseconds) {
  if (!fake::Engaged()) {
    static const auto system = System<decltype(&FakeSleep)>("Sleep");
    system(milliseconds);
    return;
  }
  fake::Sleep(milliseconds);
}

}  // namespace

// The names are the linker's, reserved as they are.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" {
decltype(&FakeQueryPerformanceFrequency) __imp_QueryPerformanceFrequency =
    FakeQueryPerformanceFrequency;
decltype(&FakeQueryPerformanceCounter) __imp_QueryPerformanceCounter =
    FakeQueryPerformanceCounter;
decltype(&FakeSleep) __imp_Sleep = FakeSleep;
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
