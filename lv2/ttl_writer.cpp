// Writes the plugin bundle's data, manifest.ttl and canto.ttl, into a folder: the ports of the
// master-effect bytes come from the bank format's own table of names and neutral values.
#include <cstdio>
#include <fstream>
#include <string>

#include "canto/canto.h"
#include "lv2/canto_lv2.h"
#include "tools/bank.h"

namespace {

// Goes in front of canto.ttl only; the manifest declares the two prefixes it needs itself. Turtle
// wants a prefix declared before its first use, so a term from another vocabulary in writePlugin
// needs its line here too.
const char prefixes[] =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix log: <http://lv2plug.in/ns/ext/log#> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
    "@prefix patch: <http://lv2plug.in/ns/ext/patch#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix rsz: <http://lv2plug.in/ns/ext/resize-port#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
    "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n\n";

// LV2 port symbols must be valid C identifiers, which rules out the dots in parameter names: "a.b"
// becomes "a_b". Nothing else is replaced, so the table's names may otherwise hold only letters,
// digits and underscores, and must stay distinct after the change.
std::string symbolOf(std::string_view name) {
    std::string s(name);
    for (char& c : s)
        if (c == '.') c = '_';
    return s;
}

// Hosts read the manifest first to discover the plugin, and follow rdfs:seeAlso to canto.ttl for
// the rest. binary is written unescaped between angle brackets, so it must be a valid URI
// reference, relative to the bundle.
void writeManifest(std::ofstream& out, const std::string& binary) {
    out << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
           "<" CANTO_LV2_URI ">\n"
           "    a lv2:Plugin , lv2:InstrumentPlugin ;\n"
           "    lv2:binary <"
        << binary << "> ;\n    rdfs:seeAlso <canto.ttl> .\n";
}

// Two Turtle statements: the bank parameter, then the plugin, which names that parameter as
// patch:writable. The URI macros are string literals and merge with the text around them; the port
// numbers are integers and need their own <<.
void writePlugin(std::ofstream& out, int minor, int micro) {
    out << prefixes;
    out << "<" CANTO_LV2_BANK_URI ">\n"
           "    a lv2:Parameter ;\n"
           "    rdfs:label \"bank file\" ;\n"
           "    rdfs:comment \"A Canto sound bank (TOML, docs/bank-format.md); reloaded whenever the file is "
           "saved\" ;\n"
           "    rdfs:range atom:Path .\n\n";
    out << "<" CANTO_LV2_URI ">\n"
           "    a lv2:Plugin , lv2:InstrumentPlugin ;\n"
           "    doap:name \"Canto\" ;\n"
           "    rdfs:comment \"The Canto synthesizer: 16 MIDI channels over 32 voices, channel 16 sings\" ;\n"
        << "    lv2:minorVersion " << minor << " ;\n    lv2:microVersion " << micro << " ;\n"
        << "    lv2:requiredFeature urid:map , work:schedule ;\n"
           "    lv2:optionalFeature log:log , lv2:hardRTCapable , state:mapPath , state:freePath ;\n"
           "    lv2:extensionData work:interface , state:interface ;\n"
           "    patch:writable <" CANTO_LV2_BANK_URI "> ;\n"
           "    lv2:port [\n"
           "        a lv2:InputPort , atom:AtomPort ;\n"
           "        atom:bufferType atom:Sequence ;\n"
           "        atom:supports midi:MidiEvent , patch:Message ;\n"
           "        lv2:designation lv2:control ;\n"
        << "        lv2:index " << CANTO_LV2_CONTROL_PORT << " ;\n"
        << "        lv2:symbol \"control\" ;\n"
           "        lv2:name \"MIDI in\"\n"
           "    ] , [\n"
           "        a lv2:OutputPort , atom:AtomPort ;\n"
           "        atom:bufferType atom:Sequence ;\n"
           "        atom:supports patch:Message ;\n"
           "        lv2:designation lv2:control ;\n"
        << "        lv2:index " << CANTO_LV2_NOTIFY_PORT << " ;\n"
        << "        lv2:symbol \"notify\" ;\n"
           "        lv2:name \"Notify\" ;\n"
           "        rsz:minimumSize 8192\n"
           "    ] , [\n"
           "        a lv2:OutputPort , lv2:AudioPort ;\n"
        << "        lv2:index " << CANTO_LV2_LEFT_PORT << " ;\n"
        << "        lv2:symbol \"out_left\" ;\n"
           "        lv2:name \"Left\"\n"
           "    ] , [\n"
           "        a lv2:OutputPort , lv2:AudioPort ;\n"
        << "        lv2:index " << CANTO_LV2_RIGHT_PORT << " ;\n"
        << "        lv2:symbol \"out_right\" ;\n"
           "        lv2:name \"Right\"\n"
           "    ]";
    // The list of ports is still open here, so each pass starts with a comma. The offset in the
    // globals block fixes the port index: byte 0 is port 4, byte 3 is port 7.
    for (int32_t i = 0; i < CANTO_GLOBALS_BYTES; ++i) {
        std::string_view name = globalParamName(i);
        // Default and minimum are both -1, so a port nobody has moved keeps the bank's byte, while
        // 0 to 127 are real values. The int conversion makes the neutral value print as a number
        // even from a byte-sized type.
        out << " , [\n"
               "        a lv2:InputPort , lv2:ControlPort ;\n"
            << "        lv2:index " << CANTO_LV2_FIRST_GLOBAL_PORT + i << " ;\n"
            << "        lv2:symbol \"" << symbolOf(name) << "\" ;\n"
            << "        lv2:name \"" << name << "\" ;\n"
            << "        rdfs:comment \"master-effect byte " << i << ", 0..127 (neutral " << int(globalParamDefault(i))
            << "); " << CANTO_LV2_FROM_BANK << " keeps the bank's value\" ;\n"
            << "        lv2:default " << CANTO_LV2_FROM_BANK << " ;\n"
            << "        lv2:minimum " << CANTO_LV2_FROM_BANK << " ;\n"
            << "        lv2:maximum 127 ;\n"
               "        lv2:portProperty lv2:integer ;\n"
               "        lv2:scalePoint [ rdfs:label \"bank\" ; rdf:value "
            << CANTO_LV2_FROM_BANK << " ]\n    ]";
    }
    // Closes the plugin statement that the semicolons and commas above kept open.
    out << " .\n";
}

} // namespace

int main(int argc, char** argv) {
    // The program name plus four arguments. Exit code 2 means wrong usage, 1 a failed write.
    if (argc != 5) {
        std::fprintf(stderr, "usage: canto-lv2-ttl FOLDER BINARY MINOR MICRO\n");
        return 2;
    }
    const std::string folder = argv[1];
    // Opening a stream creates the file but not its folder, which must already exist.
    std::ofstream manifest(folder + "/manifest.ttl");
    writeManifest(manifest, argv[2]);
    std::ofstream plugin(folder + "/canto.ttl");
    writePlugin(plugin, std::stoi(argv[3]), std::stoi(argv[4]));
    // A stream that failed to open ignores what is written to it and stays failed, so one test
    // after both writers also catches a missing folder.
    if (!manifest || !plugin) {
        std::fprintf(stderr, "canto-lv2-ttl: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
