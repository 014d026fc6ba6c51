// sanitized.hpp - whether the test program runs under a sanitizer that maps
// memory of its own (the address, thread or memory sanitizer's shadow), for
// the tests whose limits or measures of memory only hold for the program
// alone: KEL_TEST_SANITIZED is defined to 1 then, for code that must not
// even be compiled, and kel_test::sanitized() says the same.
#ifndef KEL_TESTS_SUPPORT_SANITIZED_HPP
#define KEL_TESTS_SUPPORT_SANITIZED_HPP

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KEL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define KEL_TEST_SANITIZED 1
#endif
#endif

namespace kel_test {

constexpr bool sanitized() {
#ifdef KEL_TEST_SANITIZED
    return true;
#else
    return false;
#endif
}

}  // namespace kel_test

#endif  // KEL_TESTS_SUPPORT_SANITIZED_HPP
