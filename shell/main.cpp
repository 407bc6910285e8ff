// Vocix: a 600x400 window driven by the keyboard, for talking with the computer in Chinese.
#include "platform/system.h"
#include "shell/app.h"

#include <exception>
#include <iostream>

// With argc and argv: on Windows SDL renames this function and calls it from its own main.
int main(int, char*[]) {
    vocix::use_utf8_console();
    try {
        vocix::State state;
        vocix::start_up(state);
        vocix::run(state);
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << std::endl;
        return 1;
    }
    return 0;
}
