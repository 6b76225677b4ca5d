// Whether the tests run in the AddressSanitizer build: the program there
// runs several times slower and needs far more address space, so seeded
// rounds and long runs are shorter and address-space limits are skipped.
#pragma once

namespace wortsieb::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitizerBuild = true;
#else
inline constexpr bool kSanitizerBuild = false;
#endif
#else
inline constexpr bool kSanitizerBuild = false;
#endif

}  // namespace wortsieb::testing
