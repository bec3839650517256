// Linked into the tests whose failure paths rest on a refused allocation:
// under AddressSanitizer it must come back as a null pointer, as it does
// without the sanitizer, so that those paths can run under it too.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif
