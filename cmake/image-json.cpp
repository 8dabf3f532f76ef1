// Writes one JSON value for image.cmake, on standard output: a string from a
// line of text, or an object or array from values that are already JSON text.
// nlohmann-json checks each value and writes the whole compact, with an
// object's keys in the order given, so that the image's bytes, and with them
// its digests, depend on the metadata alone.
//   image-json string TEXT
//   image-json object KEY VALUE ...
//   image-json array VALUE ...
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string_view>

int main(int argc, char** argv)
{
    using json = nlohmann::ordered_json;
    std::string_view kind = argc > 1 ? argv[1] : "";
    try {
        json value;
        if (kind == "string" && argc == 3) {
            value = argv[2];
        } else if (kind == "object" && argc % 2 == 0) {
            value = json::object();
            for (int i = 2; i < argc; i += 2) {
                if (value.contains(argv[i]))
                    throw std::invalid_argument(std::string("key given twice: ") + argv[i]);
                value[argv[i]] = json::parse(argv[i + 1]);
            }
        } else if (kind == "array") {
            value = json::array();
            for (int i = 2; i < argc; ++i)
                value.push_back(json::parse(argv[i]));
        } else {
            std::fputs(
                "usage: image-json string TEXT | object KEY VALUE ... | array VALUE ...\n", stderr);
            return 2;
        }
        std::fputs(value.dump().c_str(), stdout);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "image-json: %s\n", e.what());
        return 1;
    }
}
