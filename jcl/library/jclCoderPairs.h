// Each thread's encoder and decoder, made together on the thread's first call
// and kept under one process-wide thread-specific key, so that threads code at
// once without a lock. A thread's pair is released when the thread ends; the
// key itself lives from the plug-in's load to its unload.
#pragma once

class CJPEGEncoder;
class CJPEGDecoder;

struct jclCoderPair;

// Creates and deletes the key (the plug-in's load and unload hooks).
void jclCoderPairsInit();
void jclCoderPairsFini();

// The calling thread's pair, or a pair of its own for this call when there
// is no key; release it with jclReleaseCoderPair (which keeps a thread's).
jclCoderPair* jclAcquireCoderPair();
void jclReleaseCoderPair(jclCoderPair* pair);
CJPEGEncoder& jclEncoderOf(jclCoderPair* pair);
CJPEGDecoder& jclDecoderOf(jclCoderPair* pair);

// Pairs alive in the process (for tests).
int jclCoderPairsAlive();
