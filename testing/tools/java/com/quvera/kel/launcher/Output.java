package com.quvera.kel.launcher;

// Stand-in for the launcher class of this name: exactly its native methods.
public class Output {
    static { System.loadLibrary("jnisock"); }

    public native int Exec(String[] oarr);
}
