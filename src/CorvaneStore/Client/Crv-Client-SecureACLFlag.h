#pragma once

// The process-wide secure-ACL flag that the mailslot naming reads. It starts set; the settings
// container sets it from "SettingsUseSecureACLs" each time it loads. Not locked: user-interface
// thread only.

bool CrvGetProcessUseSecureACL();
void CrvSetProcessUseSecureACL(bool secure);
