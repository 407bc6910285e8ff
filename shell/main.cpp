// Vocix: a 600x400 window driven by the keyboard, for talking with the computer in Chinese.
#include "shell/app.h"

#include <exception>
#include <iostream>

int main() {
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
