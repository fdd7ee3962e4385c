package com.quvera.kel.launcher;

// Stand-in for the launcher class of this name: exactly its native methods.
public class Dashboard {
    static { System.loadLibrary("jnisock"); }

    public native boolean isSameDisplay(String japplication, String jlocal);
}
