// Drives the .reg reader with arbitrary files. Every key of a file that parses is moved below a
// scratch key and imported there; an import either applies whole or leaves nothing. Whatever
// imports must export, parse again without complaint and import into a second scratch key as
// the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_machine.h"
#include "machine/regfile.h"
#include "machine/registry.h"

namespace {

// Scratch key names below HKEY_CURRENT_USER: the parsed file is imported under kImport, and its
// export is imported again under kCheck so the two trees can be compared.
constexpr const char* kImport = "FuzzImport";
constexpr const char* kCheck = "FuzzCheck";

// Prints the reason before aborting, so a crash names the property that failed.
void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

// Each key's path below the root of its file moved below HKEY_CURRENT_USER\<scratch>.
void MoveBelow(std::vector<machine::RegFileKey>& keys, size_t rootLength,
               const std::string& scratch) {
    // The first rootLength characters of each path are replaced; a path no longer than that
    // becomes the scratch key itself. Example: "HKEY_LOCAL_MACHINE\Software\X" with rootLength 18
    // keeps "\Software\X" and becomes "HKEY_CURRENT_USER\FuzzImport\Software\X".
    for (machine::RegFileKey& key : keys) {
        const std::string rest = key.path.size() > rootLength ? key.path.substr(rootLength) : "";
        key.path = "HKEY_CURRENT_USER\\" + scratch + rest;
    }
}

// One walked key, with a path relative to the scratch key so that trees under different scratch
// keys compare equal.
struct Node {
    std::string path; // below the scratch key
    std::vector<machine::RegValueEntry> values;
};

// Compares position by position: the same key count, the same path at each index, and values
// pairwise by name, type and data, so both walks must list keys and values in the same order.
bool SameTree(const std::vector<Node>& a, const std::vector<Node>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].path != b[i].path || a[i].values.size() != b[i].values.size()) {
            return false;
        }
        for (size_t j = 0; j < a[i].values.size(); ++j) {
            const machine::RegValueEntry& x = a[i].values[j];
            const machine::RegValueEntry& y = b[i].values[j];
            if (x.name != y.name || x.type != y.type || x.data != y.data) {
                return false;
            }
        }
    }
    return true;
}

// The tree below HKEY_CURRENT_USER\<scratch>; false when the key does not exist.
bool ReadTree(machine::Registry& registry, const std::string& scratch, std::vector<Node>* nodes,
              std::string* rootPath) {
    machine::HKEY key = nullptr;
    const uint32_t rc = registry.OpenKey(machine::HKEY_CURRENT_USER, scratch, KEY_READ, &key);
    // Code 2 means the scratch key is absent; nodes and rootPath are left untouched. Any other
    // failure aborts.
    if (rc == 2) {
        return false;
    }
    Require(rc == 0, "scratch key cannot be opened");
    std::string root;
    // Every walked path must start with this full key path, and the prefix is cut off to form
    // Node::path.
    Require(registry.KeyPath(key, &root) == 0, "no key path");
    Require(registry.WalkTree(key,
                              [&](const machine::RegTreeKey& node) -> uint32_t {
                                  Require(node.path.compare(0, root.size(), root) == 0,
                                          "walk left its key");
                                  nodes->push_back({node.path.substr(root.size()), node.values});
                                  return 0;
                              }) == 0,
            "walk failed");
    registry.CloseKey(key);
    // Optional; the caller that reads the import keeps it to check and strip the export's paths.
    if (rootPath != nullptr) {
        *rootPath = root;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (64u << 10)) {
        return 0;
    }
    fuzz::FreshMachine();
    machine::Registry* registry = machine::CurrentRegistry();
    Require(registry != nullptr, "no registry");
    // Both scratch keys are cleared before each input so an earlier input's tree is not counted; 2
    // is accepted because they may not exist yet.
    for (const char* scratch : {kImport, kCheck}) {
        const uint32_t rc = registry->DeleteTree(machine::HKEY_CURRENT_USER, scratch);
        Require(rc == 0 || rc == 2, "scratch key cannot be removed");
    }

    const std::vector<uint8_t> bytes(data, data + size);
    std::vector<machine::RegFileKey> keys;
    std::string message;
    std::vector<std::string> warnings;
    // A refused file must name a line: its message has to start with "line ".
    if (machine::ParseRegFile(bytes, &keys, &message, &warnings) != 0) {
        Require(message.rfind("line ", 0) == 0, "refusal without a line");
        return 0;
    }
    // Each key's first component (up to the first backslash, or the whole path) is swapped for the
    // import scratch key, one key at a time because that length differs per key.
    for (machine::RegFileKey& key : keys) {
        const size_t slash = key.path.find('\\');
        const size_t rootLength = slash == std::string::npos ? key.path.size() : slash;
        std::vector<machine::RegFileKey> one{key};
        MoveBelow(one, rootLength, kImport);
        key = std::move(one[0]);
    }
    int failedLine = 0;
    std::vector<Node> imported;
    // An import that fails must leave no scratch key at all, so a partial apply aborts.
    if (machine::ImportRegFile(*registry, keys, &failedLine) != 0) {
        Require(!ReadTree(*registry, kImport, &imported, nullptr), "a failed import left keys");
        return 0;
    }
    std::string importRoot;
    // The import succeeded without creating the scratch key, so nothing remains to export.
    if (!ReadTree(*registry, kImport, &imported, &importRoot)) {
        return 0; // the file only deleted
    }

    machine::HKEY key = nullptr;
    Require(registry->OpenKey(machine::HKEY_CURRENT_USER, kImport, KEY_READ, &key) == 0, "open");
    machine::RegFileWriter writer;
    std::string problem;
    const uint32_t exported = machine::ExportRegistryKey(*registry, key, &writer, &problem);
    registry->CloseKey(key);
    if (exported != 0) {
        std::fprintf(stderr, "%s\n", problem.c_str());
    }
    Require(exported == 0, "what imported does not export");

    std::vector<machine::RegFileKey> again;
    warnings.clear();
    if (machine::ParseRegFile(writer.Bytes(), &again, &message, &warnings) != 0) {
        std::fprintf(stderr, "%s\n", message.c_str());
        std::abort();
    }
    // The export must parse cleanly and stay below the imported root before it is moved under
    // kCheck and imported.
    Require(warnings.empty(), "the export reads with warnings");
    for (const machine::RegFileKey& k : again) {
        Require(k.path.compare(0, importRoot.size(), importRoot) == 0, "export left its key");
    }
    MoveBelow(again, importRoot.size(), kCheck);
    if (machine::ImportRegFile(*registry, again, &failedLine) != 0) {
        std::fprintf(stderr, "line %d\n", failedLine);
        std::abort();
    }
    std::vector<Node> checked;
    // The re-imported tree must match the first one key for key and value for value.
    Require(ReadTree(*registry, kCheck, &checked, nullptr) && SameTree(checked, imported),
            "the export imports as another tree");
    return 0;
}
