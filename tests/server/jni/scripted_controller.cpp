// Test build of libOrbilink for the Java cases: the library's own objects with the server's
// controller replaced, when the library is loaded, by the scripted controller of the server
// tests (every rover epoch a single-point solution of 12 satellites at a fixed position). The
// Java cases that need a running server use it; what they check is the JNI layer and the pipes,
// not positions.
#include "tests/server/rtksvr/server_fixture.h"

namespace {

__attribute__((constructor)) void use_scripted_controller() {
  orbilink::rtksvr::set_rtktc_ifx_for_tests(rtksvr_test::fake_ifx());
  rtksvr_test::set_script(1, 12);
}

}  // namespace
