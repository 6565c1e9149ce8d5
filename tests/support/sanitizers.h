#ifndef SANITIZERS_H
#define SANITIZERS_H

// Whether this build runs under AddressSanitizer: its shadow memory and
// quarantine make address-space limits and peak-memory figures meaningless.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

#endif // SANITIZERS_H
