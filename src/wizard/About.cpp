#include "wizard/About.h"

#include "CorvaneStore/Common/Crv-Util.h"

std::string AboutBuildLine(const std::string& buildCode, const std::string& version) {
    return "Build " + buildCode + " (Corvane Version " + version + ")";
}

std::string AboutBuildLine() {
    return AboutBuildLine(CrvGetBuildCode(), CrvGetLibraryVersion());
}
