/* A small library for the loader tests. */
int kel_testlib_value(void) { return 41; }
int kel_testlib_a_only = 7;
