#include "sound/voice.h"

#include "core/console_line.h"
#include "core/replies_file.h"
#include "core/reply_text.h"
#include "core/synthesis.h"
#include "platform/microphone.h"
#include "platform/process.h"
#include "platform/replies.h"
#include "sound/answer.h"
#include "sound/speech.h"

#include <SDL.h>

#include <exception>
#include <iostream>

namespace vocix {
namespace {

constexpr Uint32 pause_before_prompt_ms = 300;

// What of a recognised text is spoken back: a phrase is a few words, and an
// answer of pages would take many requests and a long playback.
std::string_view echoed_part(const std::string& text) {
    const std::string_view part = leading_chars(text, max_echo_chars);
    if (part.size() < text.size())
        std::cerr << "speech: the recognised text is " << count_chars(text) << " characters long; only its first "
                  << max_echo_chars << " are spoken, " << count_chars(std::string_view(text).substr(part.size()))
                  << " are left unspoken" << std::endl;
    return part;
}

// Speaks `text`. A failure is one line on stderr and the command goes on: the
// echo's failure never takes the reply with it. A stop (or Space) goes out.
void say_on_its_own(Services& services, const std::string& text) {
    if (services.silent) return;
    try {
        sayx(services, text);
    } catch (const Stopped&) {
        throw;
    } catch (const std::exception& failure) {
        report_line(failure.what());
    }
}

// Where a replies row stands, for the line that reports its failure.
std::string row_place(const ReplyRow& row) { return replies_file_path().string() + ":" + std::to_string(row.line); }

// A run or start row's program and arguments, `rest` standing for each {} among them.
std::vector<std::string> command_of(const ReplyRow& row, const std::string& rest) {
    std::vector<std::string> command = row.run;
    for (std::size_t i = 1; i < command.size(); ++i) command[i] = with_rest(command[i], rest);
    return command;
}

// Words of a reply, told to the window and spoken.
void say_words(Services& services, const std::string& words) {
    services.said(words);
    const SpeakingSpan speaking(services);
    say_on_its_own(services, words);
}

// Runs the command of a replies row, `rest` standing for each {} among its
// arguments, then prints and speaks what it wrote.
void run_reply(Services& services, const ReplyRow& row, const std::string& rest) {
    std::string output;
    try {
        output = run_program(command_of(row, rest), run_time_limit, services.should_stop);
    } catch (const ProgramFailed& failure) {
        report_line(row_place(row) + ": " + failure.what());
        return;
    }
    output = program_text(output);  // colours, NUL, ESC: not for the console nor the voice
    const std::size_t first = output.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return;
    output = output.substr(first, output.find_last_not_of(" \t\r\n") - first + 1);
    const std::string_view part = leading_chars(output, max_run_output_chars);
    if (part.size() < output.size())
        report_line(row_place(row) + ": " + row.run.front() + " wrote " + std::to_string(count_chars(output)) +
                    " characters; only its first " + std::to_string(max_run_output_chars) + " are printed and spoken");
    const std::string said(part);
    std::cout << console_line(said) << std::endl;
    say_words(services, said);
}

// A reply's words: spoken, and printed too when the text was typed.
void say_reply(Services& services, const std::string& reply) {
    if (services.typed) std::cout << console_line(reply) << std::endl;
    say_words(services, reply);
}

// Starts the program of a start row and leaves it running, then says the
// row's words, if it has any.
void start_reply(Services& services, const ReplyRow& row, const std::string& rest) {
    try {
        start_program(command_of(row, rest));
    } catch (const ProgramFailed& failure) {
        report_line(row_place(row) + ": " + failure.what());
        return;
    }
    const std::string said = with_rest(row.said, rest);
    if (!reply_key(said).empty()) say_reply(services, said);
}

}  // namespace

Heard hear(Services& services, std::chrono::milliseconds start_limit) {
    // While the user speaks, connections to the first recognizer and the first
    // synthesizer are made ready, so that neither request waits for its
    // handshakes, not even in the first command.
    make_backends(services, report_line);
    std::vector<std::string> sites;
    if (!services.recognizers.empty()) sites.push_back(services.recognizers.front()->url(services.settings));
    if (!services.synthesizers.empty()) sites.push_back(services.synthesizers.front()->url(services.settings));
    std::erase(sites, std::string());
    services.http.preconnect(sites);
    // The first recognizer gets the phrase as it is heard: one whose request
    // takes a body sent as it is made has only its end to send once the user stops.
    Recognizer* first = services.recognizers.empty() ? nullptr : services.recognizers.front().get();
    const WhileWaiting connect{
        .step = [&services](std::chrono::milliseconds longest) { return services.http.preconnect_step(longest); },
        .wake = [&services] { services.http.wake_preconnect(); },
        .heard =
            [&services, first](std::span<const std::int16_t> more) {
                if (first) first->hear(services.http, services.settings, more);
            },
        .forget =
            [&services, first] {
                if (first) first->forget(services.http);
            },
    };
    const auto phrase = capture_phrase([] { std::cout << "Say ..." << std::endl; }, connect, services.should_stop,
                                       services.settings.mic, start_limit);
    if (!phrase) return {.text = std::nullopt, .leave = true};
    if (phrase->empty()) return {.text = std::nullopt, .nothing_said = true};
    services.doing(Activity::recognising);
    std::string text;
    try {
        text = recognize_in_turn(services.recognizers, services.http, services.settings, *phrase, report_line);
    } catch (const NotUnderstood&) {
        std::cout << "x" << std::endl;
        services.heard("x");
        return {};
    } catch (const RecognitionFailed& failure) {
        const std::string line = "No response : " + std::string(failure.what());
        std::cout << line << std::endl;
        services.heard(line);
        return {};
    }
    if (text.empty()) return {};
    // Printed as one line without the terminal's control characters; spoken as heard.
    const std::string printed = console_line(text);
    std::cout << printed << std::endl;
    services.heard(printed);
    return {.text = text};
}

std::optional<std::string> echo_of(Services& services, const std::string& text) {
    if (!services.echo) return std::nullopt;
    return std::string(echoed_part(text));
}

Heard vc(Services& services, std::chrono::milliseconds start_limit) {
    Heard heard = hear(services, start_limit);
    if (heard.text)
        if (const auto echo = echo_of(services, *heard.text)) {
            const SpeakingSpan speaking(services);
            say_on_its_own(services, *echo);
        }
    return heard;
}

std::optional<std::string_view> reply_for(const std::optional<std::string>& heard) {
    if (!heard) return std::nullopt;
    const std::string key = reply_key(*heard);
    if (key.empty()) return std::nullopt;
    for (const Reply& reply : replies)
        if (key == reply_key(reply.heard)) return reply.spoken;
    return std::nullopt;
}

bool has_reply(Services& services, const std::string& heard) {
    return (!services.replies.empty() && match_reply(services.replies, heard)) || reply_for(heard);
}

void act(Services& services, const std::optional<std::string>& heard) {
    if (heard && !services.replies.empty()) {
        if (const auto match = match_reply(services.replies, *heard)) {
            if (match->row->start) {
                start_reply(services, *match->row, match->rest);
                return;
            }
            if (!match->row->run.empty()) {
                run_reply(services, *match->row, match->rest);
                return;
            }
            const std::string reply = with_rest(match->row->reply, match->rest);
            if (reply_key(reply).empty()) return;  // "{}" alone, and nothing followed
            say_reply(services, reply);
            return;
        }
    }
    if (const auto reply = reply_for(heard)) say_reply(services, std::string(*reply));
}

Typed answer_typed(Services& services, const std::string& text) {
    if (has_reply(services, text)) {
        act(services, text);
        return Typed::answered;
    }
    if (services.chats.empty()) return Typed::unanswered;
    return answer_aloud(services, text, std::nullopt) ? Typed::answered : Typed::failed;
}

Heard voice_command(Services& services, const Prompt& prompt, std::chrono::milliseconds start_limit) {
    SDL_Delay(pause_before_prompt_ms);
    prompt.show();
    Heard heard;
    try {
        heard = hear(services, start_limit);
        if (heard.text) {
            // The replies first; the chat engines answer what no row does, and
            // are asked before the echo is spoken, so that their answer comes
            // while it plays.
            if (!services.chats.empty() && !has_reply(services, *heard.text)) {
                const SpeakingSpan speaking(services);
                answer_aloud(services, *heard.text, echo_of(services, *heard.text));
            } else {
                if (const auto echo = echo_of(services, *heard.text)) {
                    services.doing(Activity::speaking);
                    const SpeakingSpan speaking(services);
                    say_on_its_own(services, *echo);
                }
                act(services, heard.text);
            }
        }
    } catch (...) {
        prompt.clear();  // the prompt never outlives the command
        throw;
    }
    prompt.clear();
    return heard;
}

}  // namespace vocix
