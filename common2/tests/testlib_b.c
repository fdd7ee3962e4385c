/* A second library with the same entry point, for the loader tests. */
int kel_testlib_value(void) {
    return 42;
}

/* Shows the binding mode: opened lazily, the call is bound at its first use and
   finds testlib_a's function when that library was opened with global symbols in
   the meantime; opened with immediate binding, the reference was bound (to
   nothing) at load time. Weak, so that both kinds of opening succeed. */
extern int kel_testlib_a_late(void) __attribute__((weak));
int kel_testlib_b_calls_a(void) {
    return kel_testlib_a_late();
}
