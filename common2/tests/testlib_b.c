/* A second library with the same entry point, for the loader tests. */
int kel_testlib_value(void) { return 42; }
