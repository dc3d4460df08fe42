// canto-tool params: the reference of every sound parameter a composer writes in a bank, with
// anchor points measured from the synthesizer's own modules and renders. docs/parameters.md
// is this reference as written by `canto-tool params`.
#pragma once
#include <string>
#include <string_view>

namespace CLI {
class App;
}

// The whole reference as Markdown.
std::string parameterReference();

// The entries whose name is `name` or lies under it ("filter1", "envelope1.attack", "speech"),
// with their measured anchors; empty when nothing matches.
std::string parameterReference(std::string_view name);

void addParamsCommand(CLI::App& app);
