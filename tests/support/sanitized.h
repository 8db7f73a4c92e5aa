// Whether this build runs the sanitizers' runtime (in the program as well as
// in the tests), for the few tests whose conditions that runtime cannot
// meet.
#pragma once

namespace rs::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool SANITIZED = true;
#else
inline constexpr bool SANITIZED = false;
#endif
#else
inline constexpr bool SANITIZED = false;
#endif

}  // namespace rs::testing
