#pragma once
// PELG_SANITIZED is defined in a build with the address sanitizer, which
// reserves more address space than the tests that limit a process's memory
// allow: they skip there.

#if defined(__SANITIZE_ADDRESS__)
#define PELG_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELG_SANITIZED 1
#endif
#endif
