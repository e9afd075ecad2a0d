// Case folding of registry key and value names.
#include "machine/registry_fold.h"

#include "machine/unicode.h"

namespace machine {

// Windows compares names by their upper-case form.
bool FoldName(std::string_view name, std::string* fold, size_t* units) {
    bool wellFormed = false;
    std::string upper = UpperCaseName(name, &wellFormed);
    if (!wellFormed)
        return false;
    *units = Utf16Length(name);
    *fold = std::move(upper);
    return true;
}

} // namespace machine
