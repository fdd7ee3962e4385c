// A small level logger on standard output. Copying copies the level and the name.
#pragma once

class kelLogging {
public:
    explicit kelLogging(int level) : _level(level), _name(nullptr) {}
    kelLogging(const char* name, int level) : _level(level), _name(name) {}

    int getLevel() const { return _level; }
    void setLevel(int level) { _level = level; }
    const char* getName() const { return _name; }

    // Prints the text as is; returns what the print returns.
    int log(const char* text);
    // -1 without printing when msgLevel is below the logger's level, else log(text).
    int debug(int msgLevel, const char* text);
    // No message catalogue: the text is returned unchanged.
    const char* nlsTranslate(int number, const char* text) const;

private:
    int _level;
    const char* _name;  // not owned
};
