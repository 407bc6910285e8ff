// opencc_dict <text dictionary> <.ocd2 file>: OpenCC's own conversion of a
// dictionary from its text form into the binary one its configurations load.
#include "DictConverter.hpp"
#include "Exception.hpp"

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: opencc_dict <dictionary.txt> <dictionary.ocd2>" << std::endl;
        return 2;
    }
    try {
        opencc::ConvertDictionary(argv[1], argv[2], "text", "ocd2");
    } catch (const opencc::Exception& e) {
        std::cerr << "opencc_dict: " << argv[1] << ": " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
