// Fuzz target: arbitrary text as a sound bank. A refusal is a BankError; an accepted bank
// builds its blocks, and its formatted text parses back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/bank.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    Bank bank;
    try {
        bank = parseBank(text, "fuzz.toml");
    } catch (const BankError&) {
        return 0;
    }
    std::vector<uint8_t> patchMap = buildPatchMap(bank);
    std::vector<uint8_t> speech = buildSpeechBlock(bank);
    Bank reread;
    try {
        reread = parseBank(formatBank(bank), "formatted.toml");
    } catch (const BankError&) {
        std::abort();   // a bank that parsed must format to text that parses
    }
    if (buildPatchMap(reread) != patchMap || buildSpeechBlock(reread) != speech || reread.globals != bank.globals)
        std::abort();
    return 0;
}
