package com.quvera.kel.launcher;

// Stand-in for the launcher class of this name: exactly its native methods.
public class NewLaunchListener {
    static { System.loadLibrary("jnisock"); }

    public native int newSocket();
    public native int newSocket(String jpath, int sockfd);
    public native int acceptSocket(int sockfd);
    public native int connectSocket(String jpath, int sockfd);
    public native int listenSocket(int max, int sockfd);
    public native int readSocket(StringBuffer jbuffer, int length, int sockfd);
    public native int writeSocket(String jbuffer, int length, int sockfd);
    public native int closeSocket(int sockfd);
    public native void setUpAtom(String jfilename, String jpropname);
    public native String exGetWindowProperty(String jatomName);
    public native String tempName();
}
