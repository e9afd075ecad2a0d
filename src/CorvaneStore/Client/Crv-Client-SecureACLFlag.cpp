#include "CorvaneStore/Client/Crv-Client-SecureACLFlag.h"

namespace {

// Before any settings are loaded the administrator form of names applies.
bool g_processUseSecureAcl = true;

} // namespace

bool CrvGetProcessUseSecureACL() {
    return g_processUseSecureAcl;
}

void CrvSetProcessUseSecureACL(bool secure) {
    g_processUseSecureAcl = secure;
}
