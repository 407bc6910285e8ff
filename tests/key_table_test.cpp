#include "shell/app.h"
#include "shell/keys.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vocix {
namespace {

// Stands in for the program state: records what ran, in order.
struct Recorder {
    std::vector<std::string> log;
    KeySnapshot* frame_keys = nullptr;
};

void click(Recorder& r) { r.log.push_back("click"); }

KeySnapshot down(std::initializer_list<SDL_Scancode> codes) {
    KeySnapshot keys;
    for (SDL_Scancode code : codes) keys.set(code);
    return keys;
}

// A table shaped like the program's own, each command logging its key.
constexpr KeyRow<Recorder> rows[] = {
    {SDL_SCANCODE_T, "T", true,
     [](Recorder& r) {
         r.log.push_back("T");
         // A long command during which the user lets every key go.
         if (r.frame_keys) r.frame_keys->reset();
     },
     "logs T", ""},
    {SDL_SCANCODE_F1, "F1", true, [](Recorder& r) { r.log.push_back("F1"); }, "logs F1", ""},
    {SDL_SCANCODE_SPACE, "Space", true, [](Recorder& r) { r.log.push_back("Space"); }, "logs Space", ""},
    {SDL_SCANCODE_1, "1", false, [](Recorder&) { throw std::runtime_error("speech synthesis failed: HTTP 500"); },
     "fails", ""},
    {SDL_SCANCODE_2, "2", false, [](Recorder& r) { r.log.push_back("2"); }, "logs 2", ""},
    {SDL_SCANCODE_3, "3", false, [](Recorder&) { throw Stopped(); }, "is stopped", ""},
    {SDL_SCANCODE_ESCAPE, "Esc", false, [](Recorder& r) { r.log.push_back("Esc"); }, "logs Esc", ""},
};

TEST(key_table, several_keys_run_in_table_order_against_one_snapshot) {
    const struct {
        KeySnapshot keys;
        std::vector<std::string> expected;
    } cases[] = {
        {down({}), {}},
        {down({SDL_SCANCODE_ESCAPE, SDL_SCANCODE_F1, SDL_SCANCODE_T}), {"click", "T", "click", "F1", "Esc"}},
        {down({SDL_SCANCODE_F1, SDL_SCANCODE_2}), {"click", "F1", "2"}},
        {down({SDL_SCANCODE_SPACE}), {"click", "Space"}},
        // Keypad digits are other keys than the main row's.
        {down({SDL_SCANCODE_KP_1, SDL_SCANCODE_KP_2}), {}},
    };
    for (const auto& c : cases) {
        Recorder recorder;
        KeySnapshot live = c.keys;
        recorder.frame_keys = &live;
        KeySnapshot failed;
        run_key_rows<Recorder>(rows, KeySnapshot(c.keys), recorder, click, failed);
        EXPECT_EQ(recorder.log, c.expected);
    }
}

TEST(key_table, a_failing_command_is_reported_and_the_rows_after_it_still_run) {
    Recorder recorder;
    KeySnapshot failed;
    testing::internal::CaptureStderr();
    run_key_rows<Recorder>(rows, down({SDL_SCANCODE_1, SDL_SCANCODE_2, SDL_SCANCODE_ESCAPE}), recorder, click, failed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "speech synthesis failed: HTTP 500\n");
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"2", "Esc"}));
}

// Held, a key repeats its command every frame; after a failure, only once it
// has been let go: one press, one failure line.
TEST(key_table, a_failed_command_runs_again_only_after_its_key_was_let_go) {
    Recorder recorder;
    KeySnapshot failed;
    const KeySnapshot frames[] = {
        down({SDL_SCANCODE_1, SDL_SCANCODE_2}),
        down({SDL_SCANCODE_1, SDL_SCANCODE_2}),
        down({SDL_SCANCODE_1, SDL_SCANCODE_2}),
        down({SDL_SCANCODE_2}),
        down({SDL_SCANCODE_1}),
    };
    testing::internal::CaptureStderr();
    for (const KeySnapshot& keys : frames) run_key_rows<Recorder>(rows, keys, recorder, click, failed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "speech synthesis failed: HTTP 500\nspeech synthesis failed: HTTP 500\n");
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"2", "2", "2", "2"}));  // 2 never failed: every frame
}

// A command cut short by a stop signal says nothing, and the program is
// leaving: no row after it runs.
TEST(key_table, a_stopped_command_ends_the_walk_without_a_word) {
    Recorder recorder;
    KeySnapshot failed;
    testing::internal::CaptureStderr();
    run_key_rows<Recorder>(rows, down({SDL_SCANCODE_F1, SDL_SCANCODE_3, SDL_SCANCODE_ESCAPE}), recorder, click, failed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"click", "F1"}));
}

TEST(key_table, program_rows_are_in_the_documented_order_and_only_t_f1_space_return_click) {
    const SDL_Scancode order[] = {SDL_SCANCODE_T, SDL_SCANCODE_F1, SDL_SCANCODE_SPACE, SDL_SCANCODE_RETURN,
                                  SDL_SCANCODE_1, SDL_SCANCODE_2,  SDL_SCANCODE_3,     SDL_SCANCODE_ESCAPE};
    ASSERT_EQ(key_table.size(), std::size(order));
    for (std::size_t i = 0; i < key_table.size(); ++i) {
        EXPECT_EQ(key_table[i].key, order[i]) << "row " << i + 1;
        EXPECT_EQ(key_table[i].click, i < 4) << "row " << i + 1;
    }
}

}  // namespace
}  // namespace vocix
