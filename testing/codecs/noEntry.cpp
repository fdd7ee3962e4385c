// A shared library that is no codec plug-in: it exports neither entry point.
extern "C" __attribute__((visibility("default"))) int kel_test_unrelated() {
    return 0;
}
