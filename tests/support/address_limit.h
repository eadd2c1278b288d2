// Running a piece of a test under a cap on its address space: a child process whose address
// space may grow a given number of bytes past what it uses when it starts, so that every large
// allocation in the body fails (or, for work meant to stay small, shows that it does).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace testsupport {

// The sanitizer's shadow memory cannot live under such a cap: tests skip there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif
constexpr const char* kNoCapUnderSanitizer = "the sanitizer's shadow memory does not fit under an address-space limit";

// Bytes of address space this process uses now.
uint64_t address_space_in_use();

// What came back from the child: the body's result (negative codes up to 127 kept, anything
// else non-negative as 0), or how it failed to come back (an exception out of the C API, a
// signal).
struct ChildResult {
  bool returned = false;
  int code = 0;
  std::string how;
};
ChildResult run_limited(uint64_t room, const std::function<int()>& body);

}  // namespace testsupport
