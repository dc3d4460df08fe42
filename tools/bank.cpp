// Sound banks in TOML: parameter names and defaults, parsing with file:line messages,
// formatting, and the conversion to and from the PatchMap, globals and speech blocks.
#include "tools/bank.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include <toml++/toml.h>

#include "player/song_image.h"
#include "tools/file_io.h"
#include "tools/image_writer.h"

namespace {

// Names and defaults are parallel: position i in both vectors describes byte i of a program's
// parameter block, or of the globals block. The two maps are the way back from a dotted name to
// that position. Programs and globals need separate maps because some names occur in both:
// "compressor.ratio" is byte 80 of a program but byte 18 of the globals.
struct ParamTables {
    std::vector<std::string> programNames;   // 84
    std::vector<uint8_t> programDefaults;
    std::vector<std::string> globalNames;    // 22
    std::vector<uint8_t> globalDefaults;
    std::map<std::string, int32_t, std::less<>> programIndex;
    std::map<std::string, int32_t, std::less<>> globalIndex;
};

// One parameter within a group: its name without the group's prefix, and the value it has when a
// bank does not mention it.
struct Field {
    const char* name;
    uint8_t neutral;
};

// Appends one name and one default per field, so the two vectors stay the same length. With prefix
// "filter1" the field "cutoff" becomes "filter1.cutoff"; an empty prefix leaves the bare name,
// without a leading dot.
void addGroup(std::vector<std::string>& names, std::vector<uint8_t>& defaults, const std::string& prefix,
              std::initializer_list<Field> fields) {
    for (const Field& f : fields) {
        names.push_back(prefix.empty() ? std::string(f.name) : prefix + "." + f.name);
        defaults.push_back(f.neutral);
    }
}

// Neutral means "does nothing": centred values at 64, gains at unity, filters open,
// levels, modes and times at 0; an envelope sustains fully so a gate alone holds a note.
const std::initializer_list<Field> oscillatorFields = {
    {"mode", 0}, {"ringMod", 0}, {"transpose", 64}, {"detune", 64}, {"color", 64}, {"volume", 0}};
const std::initializer_list<Field> filterFields = {{"mode", 0}, {"cutoff", 127}, {"resonance", 0}};
// Used for both "distortion" (program bytes 28..31) and "channelDistortion" (bytes 64..67), so a
// field added here moves the parameters after each of them.
const std::initializer_list<Field> distortionFields = {{"mode", 0}, {"inputGain", 32}, {"param1", 0}, {"param2", 64}};
const std::initializer_list<Field> envelopeFields = {
    {"attack", 0}, {"decay", 0}, {"sustain", 127}, {"sustainTime", 64}, {"release", 0}, {"amplify", 0}};
const std::initializer_list<Field> lfoFields = {{"mode", 0}, {"keySync", 0}, {"envMode", 0}, {"rate", 0},
                                                {"phase", 0}, {"polarity", 0}, {"amplify", 0}};
// Shared by the program's chorus and the global delay, as the compressor list below is shared by
// programs and globals. The order within a list is the byte order, and a change to one of these
// two lists alters the layout of both blocks.
const std::initializer_list<Field> delayFields = {{"amount", 64}, {"feedback", 64}, {"delayLeft", 0},
                                                  {"delayRight", 0}, {"modRate", 0}, {"modDepth", 0},
                                                  {"modPhase", 64}};
const std::initializer_list<Field> compressorFields = {{"mode", 0},      {"stereoLink", 0}, {"autoGain", 0},
                                                       {"lookahead", 0}, {"threshold", 0},  {"ratio", 0},
                                                       {"attack", 0},    {"release", 0},    {"outGain", 64}};

// Builds the tables on the first call and returns the same object afterwards, so views and
// references into it stay valid. The order of the addGroup calls is the binary layout: panning and
// transpose take bytes 0 and 1, oscillator1 takes 2..7, and filter1.cutoff lands on byte 21.
// Inserting or moving a group changes the meaning of the later bytes in existing patch maps, and
// of the modulation destinations that point at them.
const ParamTables& tables() {
    static const ParamTables t = [] {
        ParamTables p;
        auto& n = p.programNames;
        auto& d = p.programDefaults;
        addGroup(n, d, "", {{"panning", 64}, {"transpose", 64}});
        for (int k = 1; k <= 3; ++k) addGroup(n, d, "oscillator" + std::to_string(k), oscillatorFields);
        for (int k = 1; k <= 2; ++k) addGroup(n, d, "filter" + std::to_string(k), filterFields);
        addGroup(n, d, "", {{"filterRouting", 0}, {"filterBalance", 64}});
        addGroup(n, d, "distortion", distortionFields);
        for (int k = 1; k <= 2; ++k) addGroup(n, d, "envelope" + std::to_string(k), envelopeFields);
        for (int k = 1; k <= 2; ++k) addGroup(n, d, "lfo" + std::to_string(k), lfoFields);
        addGroup(n, d, "", {{"keySync", 0}});
        addGroup(n, d, "", {{"channelVolume", 0}, {"aux1Send", 0}, {"aux2Send", 0}, {"fxOrder", 0}, {"boost", 0}});
        addGroup(n, d, "channelDistortion", distortionFields);
        addGroup(n, d, "chorus", delayFields);
        addGroup(n, d, "compressor", compressorFields);

        auto& gn = p.globalNames;
        auto& gd = p.globalDefaults;
        addGroup(gn, gd, "reverb", {{"time", 0}, {"highCut", 0}, {"lowCut", 0}, {"volume", 0}});
        addGroup(gn, gd, "delay", delayFields);
        addGroup(gn, gd, "", {{"masterLowCut", 0}, {"masterHighCut", 127}});
        addGroup(gn, gd, "compressor", compressorFields);

        // The indexes are filled only once the name lists are complete, since a name's index is
        // its final position in the list.
        for (size_t i = 0; i < n.size(); ++i) p.programIndex.emplace(n[i], int32_t(i));
        for (size_t i = 0; i < gn.size(); ++i) p.globalIndex.emplace(gn[i], int32_t(i));
        return p;
    }();
    return t;
}

// The position in this array is the source byte of a modulation entry: "velocity" is 0,
// "envelope1" is 8 and "note" is 12. Reordering the names would change what stored entries mean.
const char* const sourceNames[] = {"velocity",    "controller1", "controller2", "controller3", "controller4",
                                   "controller5", "controller6", "controller7", "envelope1",   "envelope2",
                                   "lfo1",        "lfo2",        "note"};
// Must match the length of sourceNames, because the name lookup and the formatter use it as their
// bound. Source bytes from 13 up have no name and are written as numbers.
constexpr int32_t namedSources = 13;

// Throws BankError in the form "path:line: message". Callers depend on it not returning: several
// use a pointer right after the null check that calls it.
[[noreturn]] void fail(const std::string& path, int64_t line, const std::string& message) {
    throw BankError(path + ":" + std::to_string(line) + ": " + message);
}

int64_t lineOf(const toml::node& node) { return int64_t(node.source().begin.line); }

// The TOML parser makes one nested table per dotted key part and recurses over them, so a
// key of some ten thousand parts overflows the stack. Keys and table headers sit on one
// line: counting the dots of each line outside strings and comments bounds their depth.
// A bank needs three ([program.0.filter1] cutoff).
constexpr int32_t maxLineDots = 64;

// One pass over the raw text, run before the parser sees it. The dot count starts again at each
// line break outside strings, and strings and comments are skipped whole, so a lyric full of dots
// does not count. Dots in numbers do count, which only makes the limit stricter.
void checkKeyDepth(std::string_view text, const std::string& path) {
    int64_t line = 1;
    int32_t dots = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            dots = 0;
        } else if (c == '#') {
            while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
        } else if (c == '"' || c == '\'') {
            // An empty string "" is not taken for a triple quote unless a third quote follows. The
            // closing mark is the same one or three characters as the opening.
            const bool multiline = text.substr(i, 3) == std::string(3, c);
            const std::string_view close = text.substr(i, multiline ? 3 : 1);
            size_t j = i + close.size();
            // Leaves j on the closing mark, on the line break that cuts off a one-line string, or
            // at the end of the text. A line break inside a multi-line string advances the line
            // number but not the dot count's reset, so dots before and after such a string add up.
            for (; j < text.size() && text.substr(j, close.size()) != close; ++j) {
                // Only double-quoted strings have escapes; in single quotes a backslash is an
                // ordinary character. The step comes before the line break test so that a
                // backslash at the end of a line in a multi-line string still counts that line.
                if (c == '"' && text[j] == '\\' && j + 1 < text.size()) ++j;   // an escaped character
                if (text[j] == '\n') {
                    if (!multiline) break;   // unterminated: the parser reports it
                    ++line;
                }
            }
            while (multiline && j + 3 < text.size() && text[j + 3] == c) ++j;   // quotes ending the text
            // The outer loop adds one to i. After an unterminated string i therefore stops just
            // before the line break, so that the break is seen and resets the dots; otherwise i is
            // the last character of the closing mark. At the end of the text i lands at or beyond
            // its size and the outer loop ends.
            i = j < text.size() && text[j] == '\n' ? j - 1 : j + close.size() - 1;
        } else if (c == '.' && ++dots > maxLineDots) {
            // The count is raised before the comparison, so 64 dots pass and the 65th is refused.
            fail(path, line, "more than " + std::to_string(maxLineDots) + " dots on one line: keys nested too deep");
        }
    }
}

// Returns the value if it is an integer within lo..hi, both ends included. A float such as 64.0, a
// string or a boolean is refused, not converted. The test is made on the full 64-bit value, before
// callers narrow it to a byte; without it 300 would be stored as 44.
int64_t integerIn(const toml::node& node, const std::string& path, const std::string& name, int64_t lo,
                  int64_t hi) {
    const auto* value = node.as_integer();
    if (!value) fail(path, lineOf(node), "'" + name + "' must be an integer " + std::to_string(lo) + ".." +
                                             std::to_string(hi));
    int64_t v = value->get();
    if (v < lo || v > hi)
        fail(path, lineOf(node), "'" + name + "' is " + std::to_string(v) + ", outside " + std::to_string(lo) +
                                     ".." + std::to_string(hi));
    return v;
}

// Visits every leaf of a table under its dotted name, so `oscillator1.mode = 3` and
// `[program.0.oscillator1] mode = 3` read alike.
template <typename Visit>
void forEachLeaf(const toml::table& table, const std::string& prefix, Visit&& visit) {
    for (const auto& [key, node] : table) {
        // Joins the key to the path so far: the table oscillator1 holding mode = 3 is visited as
        // "oscillator1.mode". Anything that is not a table counts as a leaf, arrays included, and
        // it is left to the visitor to refuse a wrong type.
        std::string name = prefix.empty() ? std::string(key.str()) : prefix + "." + std::string(key.str());
        if (const auto* sub = node.as_table())
            forEachLeaf(*sub, name, visit);
        else
            visit(name, node);
    }
}

// UTF-8 text to 8-bit Latin-1; refuses code points above 255 and zero bytes.
std::string toLatin1(const std::string& text, const std::string& path, int64_t line) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        auto c = uint8_t(text[i]);
        uint32_t cp;
        if (c < 0x80) {
            cp = c;
            i += 1;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
            // Five bits of the first byte and six of the second: the bytes C3 A9 give 3 << 6 |
            // 0x29 = 0xE9, the Latin-1 é.
            cp = (c & 0x1Fu) << 6 | (uint8_t(text[i + 1]) & 0x3Fu);
            i += 2;
        } else {
            // A two-byte character cut off at the end of the text and a stray continuation byte
            // end up here too. The value is chosen to fail the next test, and as fail does not
            // return, i need not advance.
            cp = 0x100;   // three- and four-byte sequences are all above Latin-1
        }
        // Zero is refused because the speech block ends each text with a zero byte: bankFromBlocks
        // would read a text containing one as cut short.
        if (cp == 0 || cp > 0xFF) fail(path, line, "lyric text \"" + text + "\" has a character outside Latin-1");
        out.push_back(char(cp));
    }
    return out;
}

std::string quoted(const std::string& latin1) {
    std::string out = "\"";
    char buffer[8];
    for (char ch : latin1) {
        auto c = uint8_t(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(buffer, sizeof buffer, "\\u%04X", c);
            out += buffer;
        } else if (c >= 0x80) {
            // Code points 0x80..0xFF take two bytes in UTF-8: 0xE9 becomes 0xC0 | 3 = C3 and 0x80
            // | 0x29 = A9.
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// Gives the byte for a modulation source or destination written either as a name or as a number.
// "note" as a source is 12, and "filter1.cutoff" as a destination is 21. Numbers may use the full
// range 0..255, unlike parameters, so that bytes without a name can be written; formatBank writes
// those as numbers.
int32_t modByte(const toml::node& node, const std::string& path, const std::string& what, bool isSource) {
    if (const auto* text = node.as_string()) {
        const std::string& name = text->get();
        if (isSource) {
            for (int32_t s = 0; s < namedSources; ++s)
                if (name == sourceNames[s]) return s;
            fail(path, lineOf(node), "unknown modulation source '" + name + "'");
        }
        const auto& index = tables().programIndex;
        auto it = index.find(name);
        if (it == index.end()) fail(path, lineOf(node), "unknown modulation destination '" + name + "'");
        return it->second;
    }
    return int32_t(integerIn(node, path, what, 0, 255));
}

// Reads one [program.N] table. The keys name, maxPoly and modulation are handled on their own; any
// other key is taken as a parameter or as a group of them. The number has already been checked by
// parseBank, and the line is kept for its message about programs defined twice.
BankProgram parseProgram(int32_t number, const toml::table& table, const std::string& path) {
    BankProgram program;
    program.number = number;
    program.line = int32_t(lineOf(table));
    // The defaults go in first, because the table may set only some of the parameters and the
    // others must keep their neutral values.
    for (int32_t i = 0; i < voiceParamCount + channelParamCount; ++i) program.params[i] = programParamDefault(i);
    const std::string where = " in program " + std::to_string(number);
    for (const auto& [key, node] : table) {
        const std::string name(key.str());
        if (name == "name") {
            const auto* text = node.as_string();
            if (!text) fail(path, lineOf(node), "'name'" + where + " must be a string");
            program.name = text->get();
        } else if (name == "maxPoly") {
            program.maxPoly = uint8_t(integerIn(node, path, "maxPoly", 1, 127));
        } else if (name == "modulation") {
            const auto* list = node.as_array();
            if (!list) fail(path, lineOf(node), "'modulation'" + where + " must be an array of tables");
            // The patch map stores the number of entries in a single byte, so 256 entries would be
            // written as 0.
            if (list->size() > 255) fail(path, lineOf(node), "more than 255 modulation entries" + where);
            for (const auto& item : *list) {
                const auto* entry = item.as_table();
                if (!entry) fail(path, lineOf(item), "a modulation entry" + where + " must be a table");
                const toml::node* parts[3] = {entry->get("source"), entry->get("amount"), entry->get("destination")};
                // Unknown keys are looked for before missing ones, so a misspelt "ammount" is
                // reported under that name and not as an entry without an amount.
                for (const auto& [entryKey, entryNode] : *entry)
                    if (entryKey != "source" && entryKey != "amount" && entryKey != "destination")
                        fail(path, lineOf(entryNode), "unknown name 'modulation." + std::string(entryKey.str()) +
                                                          "'" + where);
                static const char* const partNames[3] = {"source", "amount", "destination"};
                for (int p = 0; p < 3; ++p)
                    if (!parts[p])
                        fail(path, lineOf(item), std::string("modulation entry without '") + partNames[p] + "'" +
                                                     where);
                // The range checks in modByte and integerIn make the casts to a byte lossless.
                // Entries keep the order of the array.
                ModulationEntry m;
                m.source = uint8_t(modByte(*parts[0], path, "source", true));
                m.amount = uint8_t(integerIn(*parts[1], path, "amount", 0, 127));
                m.destination = uint8_t(modByte(*parts[2], path, "destination", false));
                program.entries.push_back(m);
            }
        } else {
            // Stores one parameter under its full dotted name. It serves plain keys such as
            // panning directly and groups through forEachLeaf, so both get the same name lookup
            // and the same range 0..127.
            auto visit = [&](const std::string& leaf, const toml::node& value) {
                const auto& index = tables().programIndex;
                auto it = index.find(leaf);
                if (it == index.end()) fail(path, lineOf(value), "unknown parameter '" + leaf + "'" + where);
                program.params[it->second] = uint8_t(integerIn(value, path, leaf, 0, 127));
            };
            if (const auto* sub = node.as_table())
                forEachLeaf(*sub, name, visit);
            else
                visit(name, node);
        }
    }
    return program;
}

} // namespace

// Returns a pointer into the programs vector, which adding, removing or sorting programs
// invalidates, or null if the bank does not define the number.
const BankProgram* Bank::find(int32_t number) const {
    for (const BankProgram& p : programs)
        if (p.number == number) return &p;
    return nullptr;
}

// These four accessors use at(), so an index outside the tables throws std::out_of_range. A
// negative index is caught as well, since the cast to size_t makes it huge.
std::string_view programParamName(int32_t index) { return tables().programNames.at(size_t(index)); }
std::string_view globalParamName(int32_t index) { return tables().globalNames.at(size_t(index)); }
uint8_t programParamDefault(int32_t index) { return tables().programDefaults.at(size_t(index)); }
uint8_t globalParamDefault(int32_t index) { return tables().globalDefaults.at(size_t(index)); }
// An empty view means that the source byte has no name.
std::string_view modSourceName(int32_t source) { return source < namedSources ? sourceNames[source] : ""; }

// Sets the globals to their neutral values and adds no program. Both parseBank and bankFromBlocks
// start from it, so globals that a text bank leaves out keep these values.
Bank defaultBank() {
    Bank bank;
    for (int32_t i = 0; i < globalsBlockBytes; ++i) bank.globals[i] = globalParamDefault(i);
    return bank;
}

// Turns TOML text into a checked bank, or throws BankError at the first problem. The path is used
// only for messages and is kept in the bank. On return the programs are sorted by number, without
// duplicates, and there is at least one, which is what buildPatchMap builds on.
Bank parseBank(std::string_view text, const std::string& path) {
    // Has to come before the parse: a stack overflow in the parser is not an exception that the
    // handler below could catch.
    checkKeyDepth(text, path);
    toml::table root;
    try {
        root = toml::parse(text, path);
    } catch (const toml::parse_error& e) {
        // Turns the parser's exception into a BankError, so callers have one type to catch and one
        // message format.
        fail(path, int64_t(e.source().begin.line), std::string(e.description()));
    }
    Bank bank = defaultBank();
    bank.path = path;
    for (const auto& [key, node] : root) {
        const std::string name(key.str());
        if (name == "globals") {
            const auto* table = node.as_table();
            if (!table) fail(path, lineOf(node), "'globals' must be a table");
            forEachLeaf(*table, "", [&](const std::string& leaf, const toml::node& value) {
                const auto& index = tables().globalIndex;
                auto it = index.find(leaf);
                if (it == index.end()) fail(path, lineOf(value), "unknown parameter 'globals." + leaf + "'");
                bank.globals[it->second] = uint8_t(integerIn(value, path, "globals." + leaf, 0, 127));
            });
        } else if (name == "speech") {
            const auto* table = node.as_table();
            if (!table) fail(path, lineOf(node), "'speech' must be a table");
            std::vector<std::string> lyrics;
            for (const auto& [speechKey, speechNode] : *table) {
                if (speechKey != "texts")
                    fail(path, lineOf(speechNode), "unknown name 'speech." + std::string(speechKey.str()) + "'");
                const auto* list = speechNode.as_array();
                if (!list) fail(path, lineOf(speechNode), "'speech.texts' must be an array of strings");
                for (const auto& item : *list) {
                    const auto* t = item.as_string();
                    if (!t) fail(path, lineOf(item), "'speech.texts' must be an array of strings");
                    // Each text is converted with the line of its own array element, so in a list
                    // spread over several lines the message points at the right one.
                    lyrics.push_back(toLatin1(t->get(), path, lineOf(item)));
                }
                if (lyrics.size() > lyricTableSize)
                    fail(path, lineOf(speechNode), "more than " + std::to_string(lyricTableSize) + " lyric texts");
            }
            // Set even when the table has no texts, so an empty [speech] differs from a missing
            // one: formatBank writes it back as an empty list. The assignment must come before the
            // size check, because buildSpeechBlock reads the lyrics from the bank.
            bank.lyrics = std::move(lyrics);
            if (!bank.lyrics->empty() && !speechBlockPresent(buildSpeechBlock(bank).size()))
                fail(path, lineOf(node), "the lyric texts take " + std::to_string(speechBlockLimit) + " bytes or more");
        } else if (name == "program") {
            const auto* table = node.as_table();
            if (!table) fail(path, lineOf(node), "'program' must hold tables such as [program.0]");
            for (const auto& [numberKey, programNode] : *table) {
                const std::string number(numberKey.str());
                const auto* programTable = programNode.as_table();
                // At most three characters, digits only, which keeps signs and blanks out and
                // means std::stoi can neither throw nor overflow. Leading zeros are accepted:
                // "007" is program 7.
                bool digits = !number.empty() && number.size() <= 3 &&
                              std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
                if (!digits || std::stoi(number) > 127)
                    fail(path, lineOf(programNode), "program number '" + number + "' is not 0..127");
                if (!programTable) fail(path, lineOf(programNode), "'program." + number + "' must be a table");
                bank.programs.push_back(parseProgram(std::stoi(number), *programTable, path));
            }
        } else {
            fail(path, lineOf(node), "unknown name '" + name + "'");
        }
    }
    // The parsed table orders its keys as text, which puts "10" before "2". Sorting by number
    // brings duplicates next to each other for the check below and puts the highest number last,
    // where buildPatchMap expects it.
    std::sort(bank.programs.begin(), bank.programs.end(),
              [](const BankProgram& a, const BankProgram& b) { return a.number < b.number; });
    for (size_t i = 1; i < bank.programs.size(); ++i)
        if (bank.programs[i].number == bank.programs[i - 1].number)   // "0" and "00" both name program 0
            fail(path, bank.programs[i].line, "program " + std::to_string(bank.programs[i].number) + " defined twice");
    if (bank.programs.empty()) fail(path, 1, "the bank defines no [program.N]");
    return bank;
}

// A file that cannot be read is reported as a BankError as well, with the reader's own message and
// no line number.
Bank loadBank(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!readWholeFile(path, bytes, error)) throw BankError(error);
    return parseBank(std::string(bytes.begin(), bytes.end()), inputName(path));
}

// Writes a bank as TOML text. Globals and parameters are written even where they equal the
// defaults, so the values in the text do not depend on the default tables.
std::string formatBank(const Bank& bank) {
    std::ostringstream out;
    out << "# Sound bank: every value is a byte 0..127 (names in docs/bank-format.md).\n\n[globals]\n";
    // The cast to int matters: a uint8_t sent to a stream is written as a character, not as a
    // number.
    for (int32_t i = 0; i < globalsBlockBytes; ++i)
        out << globalParamName(i) << " = " << int(bank.globals[i]) << "\n";
    if (bank.lyrics) {
        out << "\n[speech]\ntexts = [";
        for (size_t i = 0; i < bank.lyrics->size(); ++i) out << (i ? ", " : "") << quoted((*bank.lyrics)[i]);
        out << "]\n";
    }
    for (const BankProgram& p : bank.programs) {
        out << "\n[program." << p.number << "]\n";
        if (!p.name.empty()) out << "name = " << quoted(p.name) << "\n";
        out << "maxPoly = " << int(p.maxPoly) << "\n";
        for (int32_t i = 0; i < voiceParamCount + channelParamCount; ++i)
            out << programParamName(i) << " = " << int(p.params[i]) << "\n";
        out << "modulation = [\n";
        // One inline table per line. TOML allows the comma after the last element of an array, so
        // the last entry needs no special case, and a program without entries gets an empty array.
        for (const ModulationEntry& m : p.entries) {
            out << "    { source = ";
            if (m.source < namedSources)
                out << '"' << sourceNames[m.source] << '"';
            else
                out << int(m.source);
            out << ", amount = " << int(m.amount) << ", destination = ";
            // Destinations share the numbering of the program parameters, so those within the
            // parameter block are written by name and the rest as numbers. modByte reads both
            // forms.
            if (m.destination < voiceParamCount + channelParamCount)
                out << '"' << programParamName(m.destination) << '"';
            else
                out << int(m.destination);
            out << " },\n";
        }
        out << "]\n";
    }
    return out.str();
}

// Lays out a table of 32-bit offsets, one for each number from 0 to the highest defined, followed
// by the programs. Programs must be sorted by number. With programs 0 and 3 the table has four
// entries and takes 16 bytes: program 0 starts at 16, program 3 right behind it, and entries 1 and
// 2 get the offset of 3.
std::vector<uint8_t> buildPatchMap(const Bank& bank) {
    std::vector<uint8_t> map;
    if (bank.programs.empty()) return map;
    // The last program has the highest number, so the final table entry is a defined one. The
    // backward fill below therefore never reads past the end of the table.
    const int32_t entries = bank.programs.back().number + 1;
    std::vector<uint32_t> offsets(size_t(entries), 0);
    uint32_t at = uint32_t(4 * entries);
    // Offsets are given out in the order in which the programs are appended further down; the two
    // loops must stay in step. The size added here must equal what appendProgram writes.
    for (const BankProgram& p : bank.programs) {
        offsets[size_t(p.number)] = at;
        at += uint32_t(programFixedBytes + 3 * p.entries.size());
    }
    // A number the bank does not define points at the next program it does, so the owner of an
    // offset shared by several entries is always the highest of them.
    for (int32_t n = entries - 1; n >= 0; --n)
        if (!bank.find(n)) offsets[size_t(n)] = offsets[size_t(n) + 1];
    for (uint32_t offset : offsets) ImageWriter::putU32(map, offset);
    for (const BankProgram& p : bank.programs) appendProgram(map, p);
    return map;
}

// Writes the parameters, maxPoly, the number of entries, then three bytes per entry.
// bankFromBlocks reads the same layout. The caller must keep the entries to 255 or fewer, as the
// count is a single byte.
void appendProgram(std::vector<uint8_t>& map, const BankProgram& program) {
    map.insert(map.end(), program.params.begin(), program.params.end());
    map.push_back(program.maxPoly);
    map.push_back(uint8_t(program.entries.size()));
    for (const ModulationEntry& m : program.entries) {
        map.push_back(m.source);
        map.push_back(m.amount);
        map.push_back(m.destination);
    }
}

// Lyrics that are unset and a list that is empty both give an empty block. parseBank also calls
// this to measure the texts.
std::vector<uint8_t> buildSpeechBlock(const Bank& bank) {
    if (!bank.lyrics || bank.lyrics->empty()) return {};   // no texts, no block
    return ImageWriter::speechBlock(*bank.lyrics);
}

// Rebuilds a bank from the binary blocks, checking sizes and offsets before it reads through them,
// and throws BankError on damage. The values must meet the same ranges as in a text bank. The
// blocks hold no program names, so those are not filled in, and the lyrics stay unset when there
// is no speech block.
Bank bankFromBlocks(const uint8_t* globals, size_t globalsSize, const uint8_t* patchMap, size_t patchMapSize,
                    const uint8_t* speech, size_t speechSize, const std::string& path) {
    // Messages carry only the path, as binary data has no lines. Each call throws, so the code
    // after a check can rely on it.
    auto refuse = [&](const std::string& message) { throw BankError(path + ": " + message); };
    Bank bank = defaultBank();
    bank.path = path;
    if (globalsSize != size_t(globalsBlockBytes))
        refuse("the globals block has " + std::to_string(globalsSize) + " bytes, not 22");
    for (int32_t i = 0; i < globalsBlockBytes; ++i) {
        if (globals[i] > 127)
            refuse("globals byte " + std::to_string(i) + " (" + std::string(globalParamName(i)) + ") is " +
                   std::to_string(globals[i]) + ", outside 0..127");
        bank.globals[i] = globals[i];
    }

    // The offset table runs up to the first program, and the programs follow it.
    std::vector<uint32_t> offsets;
    // The table does not store its length, so it is found while reading: no entry can lie beyond
    // the smallest offset seen so far. If the first offset is 16, tableEnd drops to 16 and exactly
    // four entries are read, provided that no later offset is smaller.
    size_t tableEnd = patchMapSize;
    // The + 1 asks for four whole bytes before they are read. The cap of 4 * 128 bytes holds the
    // table to program numbers 0..127.
    while (4 * (offsets.size() + 1) <= std::min<size_t>(tableEnd, 4 * 128)) {
        uint32_t offset = readU32(patchMap + 4 * offsets.size());
        offsets.push_back(offset);
        tableEnd = std::min<size_t>(tableEnd, offset);
    }
    // Happens when the patch map is shorter than one offset.
    if (offsets.empty()) refuse("the patch map holds no program");
    for (size_t n = 0; n < offsets.size(); ++n) {
        // Entries that share an offset belong to the highest of them, as buildPatchMap arranges.
        // For offsets A, B, B, B only entries 0 and 3 become programs. The numbers come out in
        // ascending order, so the list needs no sorting.
        if (std::find(offsets.begin() + long(n) + 1, offsets.end(), offsets[n]) != offsets.end()) continue;
        const std::string which = "program " + std::to_string(n);
        uint32_t at = offsets[n];
        // A program may not begin inside the offset table, and its fixed part must fit. This comes
        // first because the next step reads the entry count from that fixed part; only then can
        // the full length be checked.
        if (at < 4 * offsets.size() || size_t(at) + programFixedBytes > patchMapSize)
            refuse(which + " lies outside the patch map");
        const uint8_t* bytes = patchMap + at;
        size_t length = size_t(programFixedBytes) + modulationEntryBytes * size_t(bytes[programModCountByte]);
        if (size_t(at) + length > patchMapSize) refuse(which + " runs past the end of the patch map");
        BankProgram p;
        p.number = int32_t(n);
        for (int32_t i = 0; i < voiceParamCount + channelParamCount; ++i) {
            if (bytes[i] > 127)
                refuse(which + " byte " + std::to_string(i) + " (" + std::string(programParamName(i)) + ") is " +
                       std::to_string(bytes[i]) + ", outside 0..127");
            p.params[size_t(i)] = bytes[i];
        }
        p.maxPoly = bytes[programMaxPolyByte];
        if (p.maxPoly < 1 || p.maxPoly > 127) refuse(which + " has maxPoly " + std::to_string(p.maxPoly));
        // The amount is limited to 0..127 as in a text bank, while source and destination may be
        // any byte, since formatBank can write unnamed ones as numbers.
        for (int32_t k = 0; k < bytes[programModCountByte]; ++k) {
            const uint8_t* e = bytes + programFixedBytes + modulationEntryBytes * k;
            ModulationEntry m{e[0], e[1], e[2]};
            if (m.amount > 127) refuse(which + " has a modulation amount " + std::to_string(m.amount));
            p.entries.push_back(m);
        }
        bank.programs.push_back(std::move(p));
    }

    if (speechBlockPresent(speechSize)) {
        if (speechSize < 4) refuse("the speech block is too short");
        uint32_t count = readU32(speech);
        // The block starts with a count and one offset per text, four bytes each. Three texts thus
        // need at least 4 + 12 = 16 bytes, checked here before the offsets are read.
        if (count > lyricTableSize || 4 + 4 * size_t(count) > speechSize)
            refuse("the speech block's text count is damaged");
        std::vector<std::string> lyrics;
        for (uint32_t k = 0; k < count; ++k) {
            uint32_t at = readU32(speech + 4 + 4 * k);
            // The search runs only if the offset lies within the block. An offset outside it and a
            // text without a closing zero both give the end of the block, so the one test below
            // refuses both.
            const uint8_t* end = at < speechSize ? std::find(speech + at, speech + speechSize, uint8_t(0))
                                                 : speech + speechSize;
            if (end == speech + speechSize) refuse("lyric text " + std::to_string(k) + " is not inside the block");
            // The length leaves out the closing zero. An offset that points straight at a zero
            // gives an empty text, which is accepted.
            lyrics.emplace_back(reinterpret_cast<const char*>(speech + at), size_t(end - (speech + at)));
        }
        bank.lyrics = std::move(lyrics);
    }
    return bank;
}
