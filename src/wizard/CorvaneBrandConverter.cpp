#include "wizard/CorvaneBrandConverter.h"

void CCorvaneBrandConverterApp::ResetSharedState() {
    // The locations are written again right after this; clearing them keeps a failed attempt
    // from leaving the previous attempt's folders behind.
    m_oldBrandDir.clear();
    m_newBrandDir.clear();
    m_oldBrandStrings.Clear();
    m_newBrandStrings.Clear();
    // A new attempt loads everything again: nothing of an earlier attempt's settings, and no
    // key of either brand left open.
    m_settings.Reset();
    m_settings = CrvClientSettings();
    m_oldStorage.CloseKeys();
    m_newStorage.CloseKeys();
}
