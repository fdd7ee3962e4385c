/* A small library for the loader tests. */
int kel_testlib_value(void) {
    return 41;
}
int kel_testlib_a_only = 7;

/* Called from testlib_b only through a late-bound reference (see there). */
int kel_testlib_a_late(void) {
    return 43;
}
