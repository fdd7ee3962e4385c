// Typed access to environment variables, with a default at every read.
//
// A value counts as unset when it is empty, exactly "<null>", or longer than 255
// characters. Numbers are read in base 10 from the start of the value; trailing
// text is ignored ("12abc" reads as 12).
#pragma once

class kelEnv {
public:
    kelEnv() = default;
    ~kelEnv() = default;

    // setenv with the overwrite flag; false for a null name or value or when setenv fails.
    static bool setDefault(const char* name, const char* value, bool overwrite);

    // 1 gives true, 0 (or text without leading digits) false, any other number the default.
    static bool getBool(const char* name, bool def);
    // The leading integer cut to 32 bits; the default when there is none.
    static int getInt(const char* name, int def);
    static double getDouble(const char* name, double def);
    // Copies the value when it is shorter than size; otherwise the default when it
    // fits into size - 1 characters, else the empty text. A null default leaves dst
    // untouched.
    static void getString(const char* name, char* dst, unsigned size, const char* def);
};
