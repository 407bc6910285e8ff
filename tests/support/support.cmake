# The tests' helpers as libraries, for the tests of this tree and for those of
# the Windows executable under Wine (tests/wine), a project of its own. The
# including file finds X11, cpp-httplib (PkgConfig::HTTPLIB), FLAC
# (PkgConfig::FLAC), libmpg123 (PkgConfig::MPG123) and nlohmann-json, and gives vocix_test_files the places
# its tests use: VOCIX_BINARY, VOCIX_ASSETS_DIR, VOCIX_FIXTURES_DIR,
# VOCIX_TEST_TMP and VOCIX_TEST_FONT.
set(support_dir ${CMAKE_CURRENT_LIST_DIR})

# Files, folders and processes; watching the disk audio driver's output.
add_library(vocix_test_files STATIC ${support_dir}/audio_watch.cpp ${support_dir}/files.cpp
  ${support_dir}/subprocess.cpp)
target_include_directories(vocix_test_files PUBLIC ${support_dir})

# The program under test on its own Xvfb, driven with key holds.
add_library(vocix_test_harness STATIC ${support_dir}/harness.cpp)
target_link_libraries(vocix_test_harness PUBLIC vocix_test_files X11::X11)

# Both speech services and the other backends faked on loopback.
add_library(vocix_test_fakes STATIC ${support_dir}/fake_services.cpp)
target_include_directories(vocix_test_fakes PUBLIC ${support_dir})
target_link_libraries(vocix_test_fakes PUBLIC PkgConfig::HTTPLIB PRIVATE vocix_test_files nlohmann_json::nlohmann_json)

# A loopback relay in front of the fakes: a delay each way, or a closed port.
find_package(Threads REQUIRED)
add_library(vocix_test_relay STATIC ${support_dir}/relay.cpp)
target_include_directories(vocix_test_relay PUBLIC ${support_dir})
target_link_libraries(vocix_test_relay PUBLIC Threads::Threads)

# What a recognition request carried, decoded.
add_library(vocix_test_flac STATIC ${support_dir}/flac_decode.cpp)
target_include_directories(vocix_test_flac PUBLIC ${support_dir})
target_link_libraries(vocix_test_flac PUBLIC PkgConfig::FLAC)

# What a synthesizer made, decoded.
add_library(vocix_test_mp3 STATIC ${support_dir}/mp3_decode.cpp)
target_include_directories(vocix_test_mp3 PUBLIC ${support_dir})
target_link_libraries(vocix_test_mp3 PUBLIC PkgConfig::MPG123)
