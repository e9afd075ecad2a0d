// Part of the backup-objects unit: its return codes show that unit's name.
#define CRV_UNIT_FILE "src/CorvaneStore/Client/Crv-Client-BackupObjects.cpp"

// The stored form of backup objects and policies: record reading and writing, and the set form
// the policy set and the object set share.

#include "CorvaneStore/Client/Crv-Client-BackupObjects-Record.h"

#include <utility>

#include "machine/winerror.h"

#define CRV_BAD_FORMAT(what) CrvRetCode(CRV_HERE, CrvRetCode::kBadFormat, 0, what)

namespace crv_backup {

bool ReadBlock(WbxByteStream& stream, int32_t maxLength, WbxByteStream& block) {
    const int32_t start = stream.GetPosition();
    uint32_t length = 0;
    if (!ReadUInt32(stream, length))
        return false;
    const int64_t available = static_cast<int64_t>(stream.GetSize()) - stream.GetPosition();
    if ((maxLength > 0 && length > static_cast<uint32_t>(maxLength)) ||
        static_cast<int64_t>(length) > available) {
        stream.Seek(start, false);
        return false;
    }
    // Only read through the view; the cast lets the stream borrow the bytes.
    uint8_t* data = const_cast<uint8_t*>(stream.GetData()) + stream.GetPosition();
    block.Attach(data, /*owns=*/false, static_cast<int32_t>(length));
    stream.Seek(stream.GetPosition() + static_cast<int32_t>(length), false);
    return true;
}

void RecordWriter::Text(const std::string& text, const char* what) {
    if (!Fits(text, what))
        return;
    Check(WriteString(m_stream, text));
}

void RecordWriter::Map(const CrvStringMap& map, const char* what) {
    for (const auto& [key, value] : map) {
        if (!Fits(key, what) || !Fits(value, what))
            return;
    }
    Check(WriteStringMap(m_stream, map));
}

void RecordWriter::Block(const WbxByteStream& content, int32_t maxLength, const std::string& what) {
    if (maxLength > 0 && content.GetSize() > maxLength) {
        Refuse(what + " is too large to store (" + std::to_string(content.GetSize()) +
               " bytes, at most " + std::to_string(maxLength) + ")");
        return;
    }
    Check(WriteStream(m_stream, &content));
}

void RecordWriter::Failure(const CrvRetCode& rc) {
    if (Ok() && rc.IsFailure())
        m_inner = rc;
}

CrvRetCode RecordWriter::Result() const {
    if (m_inner.IsFailure())
        return m_inner;
    if (m_outOfMemory)
        return CRV_OUT_OF_MEMORY();
    if (!m_failure.empty())
        return CrvRetCode(CRV_HERE, 0x30000, 0, m_failure);
    return CrvRetCode();
}

bool RecordWriter::Fits(const std::string& text, const char* what) {
    if (text.size() <= static_cast<size_t>(kWbxMaxStringLength))
        return true;
    Refuse(std::string(what) + " is too long to store (" + std::to_string(text.size()) +
           " bytes, at most " + std::to_string(kWbxMaxStringLength) + ")");
    return false;
}

void RecordWriter::Refuse(std::string message) {
    if (Ok())
        m_failure = std::move(message);
}

bool ReadVersion(WbxByteStream& stream, uint16_t& major, uint16_t& minor) {
    return ReadUInt16(stream, major) && ReadUInt16(stream, minor) && major <= 1;
}

bool ReadInt64(WbxByteStream& stream, int64_t& value) {
    uint64_t raw = 0;
    if (!ReadUInt64(stream, raw))
        return false;
    value = static_cast<int64_t>(raw);
    return true;
}

namespace {

bool IsCredentialKey(const std::string& key) {
    return key == CrvClientBackupSettingsOverride::kNetDriveServer ||
           key == CrvClientBackupSettingsOverride::kNetDriveUserName ||
           key == CrvClientBackupSettingsOverride::kNetDrivePassword;
}

} // namespace

std::string OutOfMemoryText() {
    return machine::WindowsErrorText(kNotEnoughMemory);
}

// ---- the set form -------------------------------------------------------------------------------

template <typename Form>
CrvRetCode StoredSet<Form>::Load(const Form& form, WbxByteStream& stream, Entries& entries) {
    WbxByteStream block;
    uint16_t major = 0, minor = 0;
    uint32_t count = 0;
    if (!ReadBlock(stream, Form::kMaxBytes, block) || !ReadVersion(block, major, minor) ||
        !ReadUInt32(block, count)) {
        return CRV_BAD_FORMAT(std::string("Failed to read ") + Form::kName);
    }
    // Each entry takes bytes, so a false count ends at the end of the block.
    Entries loaded;
    for (uint32_t i = 0; i < count; ++i) {
        std::unique_ptr<typename Form::Entry> entry;
        const CrvRetCode rc = form.Read(block, entry);
        if (rc.IsFailure())
            return rc;
        // A repeated key keeps the last entry, as the set can hold only one.
        auto key = Form::KeyOf(*entry);
        loaded[std::move(key)] = std::move(entry);
    }
    entries = std::move(loaded);
    return CrvRetCode();
}

template <typename Form>
CrvRetCode StoredSet<Form>::Save(const Form& form, WbxByteStream& stream, const Entries& entries,
                                 bool withCredentials) {
    WbxByteStream content;
    RecordWriter w(content);
    w.Version(1, 0);
    w.U32(static_cast<uint32_t>(entries.size()));
    for (const auto& [key, entry] : entries) {
        if (!w.Ok())
            break;
        form.Write(*entry, w, withCredentials);
    }
    RecordWriter out(stream);
    out.Failure(w.Result());
    if (out.Ok())
        out.Block(content, Form::kMaxBytes, std::string("The ") + Form::kName);
    return out.Result();
}

template <typename Form>
CrvRetCode StoredSet<Form>::InitState(const Form& form, const Entries& entries) {
    CrvRetCode first;
    for (const auto& [key, entry] : entries) {
        const CrvRetCode rc = form.Prepare(*entry);
        if (rc.IsFailure() && !first.IsFailure())
            first = rc;
    }
    return first;
}

CrvRetCode PolicySetForm::Read(WbxByteStream& block, std::unique_ptr<Entry>& entry) const {
    auto policy = std::make_unique<CrvClientBackupPolicy>(0, std::string());
    const CrvRetCode rc = policy->Load(block);
    if (rc.IsFailure())
        return rc;
    policy->SetOwner(owner);
    entry = std::move(policy);
    return CrvRetCode();
}

void PolicySetForm::Write(const Entry& policy, RecordWriter& w, bool withCredentials) const {
    w.Failure(policy.Save(w.Stream(), withCredentials));
}

CrvRetCode PolicySetForm::Prepare(Entry& policy) const {
    CrvRetCode first;
    for (uint32_t i = 0; i < policy.GetRuleCount(); ++i) {
        CrvClientBackupPolicyRule* rule = policy.GetRule(i);
        if (rule == nullptr)
            continue;
        const CrvRetCode rc = rule->InitState(owner);
        if (rc.IsFailure() && !first.IsFailure())
            first = rc;
    }
    return first;
}

CrvRetCode ObjectSetForm::Read(WbxByteStream& block, std::unique_ptr<Entry>& entry) const {
    WbxByteStream objectBlock;
    std::string typeName;
    if (!ReadBlock(block, kCrvObjectMaxBytes, objectBlock) || !ReadString(objectBlock, typeName)) {
        return CRV_BAD_FORMAT(std::string("Failed to read ") + kName);
    }
    std::unique_ptr<CrvClientBackupObject> object = CrvCreateBackupObject(typeName, settings);
    if (object == nullptr) {
        return CrvRetCode(CRV_HERE, 0x30000, kNotEnoughMemory,
                          "Unknown backup object type '" + typeName + "'");
    }
    const CrvRetCode rc = object->Load(objectBlock);
    if (rc.IsFailure())
        return rc;
    entry = std::move(object);
    return CrvRetCode();
}

void ObjectSetForm::Write(const Entry& object, RecordWriter& w, bool withCredentials) const {
    WbxByteStream objectContent;
    RecordWriter o(objectContent);
    o.Text(object.GetTypeName(), "An object type");
    if (o.Ok())
        o.Failure(object.Save(objectContent, withCredentials));
    w.Failure(o.Result());
    if (w.Ok())
        w.Block(objectContent, kCrvObjectMaxBytes, "A backup object");
}

CrvRetCode ObjectSetForm::Prepare(Entry& object) const {
    return object.InitState(policies);
}

template class StoredSet<PolicySetForm>;
template class StoredSet<ObjectSetForm>;

} // namespace crv_backup

using namespace crv_backup;

// ===== settings overrides ========================================================================

CrvRetCode CrvClientBackupSettingsOverride::Load(WbxByteStream& stream) {
    WbxByteStream block;
    uint16_t major = 0, minor = 0;
    CrvStringMap values;
    if (!ReadBlock(stream, 0, block) || !ReadVersion(block, major, minor) ||
        !ReadStringMap(block, values)) {
        return CRV_BAD_FORMAT("Failed to read settings override");
    }
    m_values = std::move(values);
    return CrvRetCode();
}

CrvRetCode CrvClientBackupSettingsOverride::Save(WbxByteStream& stream,
                                                 bool withCredentials) const {
    WbxByteStream content;
    RecordWriter w(content);
    w.Version(1, 0);
    if (withCredentials) {
        w.Map(m_values, "A setting override");
    } else {
        CrvStringMap values;
        for (const auto& [key, value] : m_values) {
            if (!IsCredentialKey(key))
                values.emplace(key, value);
        }
        w.Map(values, "A setting override");
    }
    RecordWriter out(stream);
    if (w.Ok())
        out.Block(content, 0, "Settings override");
    out.Failure(w.Result());
    return out.Result();
}

// ===== rules =====================================================================================

CrvRetCode CrvClientBackupPolicyRule::Load(WbxByteStream& stream) {
    WbxByteStream block;
    uint16_t major = 0, minor = 0;
    if (!ReadBlock(stream, 0, block) || !ReadVersion(block, major, minor)) {
        return CRV_BAD_FORMAT("Failed to read backup rule");
    }
    bool flag = false;
    if (minor >= 1 && !ReadBool(block, flag))
        return CRV_BAD_FORMAT("Failed to read backup rule");
    noOverride = flag;
    return LoadOwn(stream);
}

CrvRetCode CrvClientBackupPolicyRule::Save(WbxByteStream& stream, bool withCredentials) const {
    WbxByteStream content;
    RecordWriter w(content);
    w.Version(1, 1);
    w.Flag(noOverride);
    RecordWriter out(stream);
    if (w.Ok())
        out.Block(content, 0, "Backup rule");
    out.Failure(w.Result());
    if (!out.Ok())
        return out.Result();
    return SaveOwn(stream, withCredentials);
}

CrvRetCode CrvClientBackupPolicyRuleRegEx::LoadOwn(WbxByteStream& stream) {
    WbxByteStream block;
    uint16_t major = 0, minor = 0;
    if (!ReadBlock(stream, kCrvRegExRuleMaxBytes, block) || !ReadVersion(block, major, minor)) {
        return CRV_BAD_FORMAT("Failed to read backup rule");
    }

    // Fields an old record lacks keep these values.
    m_olderThanSeconds = 0;
    m_newerThanSeconds = 0;
    m_olderThanCutoff = CrvDateTime();
    m_newerThanCutoff = CrvDateTime();
    SetCompiledPattern(m_matchAltPath, m_matchName, std::string(), std::string());
    m_override.Clear();
    destroyExcluded = false;
    olderThanDate = CrvDateTime();
    newerThanDate = CrvDateTime();

    bool ok = ReadBool(block, include) && ReadBool(block, m_matchAltPath) &&
              ReadBool(block, m_matchName) && ReadString(block, m_regex) &&
              ReadString(block, m_pattern) && ReadString(block, description) &&
              ReadUInt32(block, appliesTo) && ReadUInt32(block, m_olderThanSeconds) &&
              ReadUInt32(block, m_newerThanSeconds) && ReadInt64(block, largerThan) &&
              ReadInt64(block, smallerThan);
    if (ok && minor >= 1) {
        WbxByteStream overrideBlock;
        ok = ReadBlock(block, kCrvRuleOverrideMaxBytes, overrideBlock) &&
             !m_override.Load(overrideBlock).IsFailure() && ReadBool(block, destroyExcluded);
    }
    if (ok && minor >= 3) {
        ok = ReadDateTime(block, olderThanDate) && ReadDateTime(block, newerThanDate);
    }
    if (!ok)
        return CRV_BAD_FORMAT("Failed to read backup rule");
    return UpgradeBuiltInRule();
}

CrvRetCode CrvClientBackupPolicyRuleRegEx::UpgradeBuiltInRule() {
    const auto isRegex = [this] { return m_pattern.find("regex:") != std::string::npos; };
    const auto contains = [this](const char* text) {
        return m_pattern.find(text) != std::string::npos;
    };
    if (description == "Recycle Bin" && isRegex()) {
        const CrvRetCode rc = SetPattern(/*matchAltPath=*/false, kRecycleBinPattern);
        if (rc.IsFailure())
            return rc;
    }
    if ((description == "Virtual Memory System Files" || contains("\\\\hiberfil.sys|") ||
         contains("/hiberfil.sys|")) &&
        isRegex()) {
        const CrvRetCode rc = SetPattern(/*matchAltPath=*/false, kVirtualMemoryPattern);
        if (rc.IsFailure())
            return rc;
        description = "Virtual Memory System Files";
    }
    if ((description == "Internal System Volume Information" ||
         contains("\\\\System Volume Information")) &&
        isRegex()) {
        const CrvRetCode rc = SetPattern(/*matchAltPath=*/false, kVolumeInformationPattern);
        if (rc.IsFailure())
            return rc;
        description = "Internal System Volume Information";
    }
    return CrvRetCode();
}

CrvRetCode CrvClientBackupPolicyRuleRegEx::SaveOwn(WbxByteStream& stream,
                                                   bool withCredentials) const {
    WbxByteStream overrideRecord;
    RecordWriter o(overrideRecord);
    o.Failure(m_override.Save(overrideRecord, withCredentials));

    WbxByteStream content;
    RecordWriter w(content);
    w.Version(1, 3);
    w.Flag(include);
    w.Flag(m_matchAltPath);
    w.Flag(m_matchName);
    w.Text(m_regex, "The rule's regular expression");
    w.Text(m_pattern, "The rule's pattern");
    w.Text(description, "The rule's description");
    w.U32(appliesTo);
    w.U32(m_olderThanSeconds);
    w.U32(m_newerThanSeconds);
    w.U64(static_cast<uint64_t>(largerThan));
    w.U64(static_cast<uint64_t>(smallerThan));
    w.Failure(o.Result());
    if (w.Ok())
        w.Block(overrideRecord, kCrvRuleOverrideMaxBytes, "The rule's settings override");
    w.Flag(destroyExcluded);
    w.DateTime(olderThanDate);
    w.DateTime(newerThanDate);

    RecordWriter out(stream);
    out.Failure(w.Result());
    if (out.Ok())
        out.Block(content, kCrvRegExRuleMaxBytes, "Backup rule");
    return out.Result();
}

CrvRetCode CrvClientBackupPolicyRuleApplyPolicy::LoadOwn(WbxByteStream& stream) {
    WbxByteStream block;
    uint16_t major = 0, minor = 0;
    if (!ReadBlock(stream, 0, block) || !ReadVersion(block, major, minor) ||
        !ReadUInt32(block, policyId) || !ReadBool(block, invert) || !ReadUInt32(block, which)) {
        return CRV_BAD_FORMAT("Failed to read backup rule");
    }
    m_policy = nullptr;
    return CrvRetCode();
}

CrvRetCode CrvClientBackupPolicyRuleApplyPolicy::SaveOwn(WbxByteStream& stream, bool) const {
    WbxByteStream content;
    RecordWriter w(content);
    w.Version(1, 0);
    w.U32(policyId);
    w.Flag(invert);
    w.U32(which);
    RecordWriter out(stream);
    out.Failure(w.Result());
    if (out.Ok())
        out.Block(content, 0, "Backup rule");
    return out.Result();
}

// ===== policies ==================================================================================

CrvRetCode CrvClientBackupPolicy::Load(WbxByteStream& stream) {
    WbxByteStream block;
    uint16_t major = 0, minor = 0;
    uint32_t id = 0;
    std::string name;
    uint32_t ruleCount = 0;
    if (!ReadBlock(stream, kCrvPolicyMaxBytes, block) || !ReadVersion(block, major, minor) ||
        !ReadUInt32(block, id) || !ReadString(block, name) || !ReadUInt32(block, ruleCount)) {
        return CRV_BAD_FORMAT("Failed to read backup policy");
    }
    CrvClientBackupSettingsOverride settings;
    CrvRetCode rc = settings.Load(block);
    if (rc.IsFailure())
        return rc;

    // Each rule takes bytes, so a false count ends at the end of the block.
    std::vector<std::unique_ptr<CrvClientBackupPolicyRule>> rules;
    for (uint32_t i = 0; i < ruleCount; ++i) {
        std::string typeName;
        if (!ReadString(block, typeName))
            return CRV_BAD_FORMAT("Failed to read backup policy");
        std::unique_ptr<CrvClientBackupPolicyRule> rule = CrvCreateBackupPolicyRule(typeName);
        if (rule == nullptr) {
            return CrvRetCode(CRV_HERE, 0x30000, kNotEnoughMemory,
                              "Unknown backup rule type '" + typeName + "'");
        }
        rc = rule->Load(block);
        if (rc.IsFailure())
            return rc;
        rules.push_back(std::move(rule));
    }
    m_id = id;
    m_name = std::move(name);
    m_override = std::move(settings);
    m_rules = std::move(rules);
    return CrvRetCode();
}

CrvRetCode CrvClientBackupPolicy::Save(WbxByteStream& stream, bool withCredentials) const {
    WbxByteStream content;
    RecordWriter w(content);
    w.Version(1, 0);
    w.U32(m_id);
    w.Text(m_name, "The policy name");
    w.U32(GetRuleCount());
    if (w.Ok())
        w.Failure(m_override.Save(content, withCredentials));
    for (const auto& rule : m_rules) {
        if (!w.Ok())
            break;
        w.Text(rule->GetTypeName(), "A rule type");
        if (w.Ok())
            w.Failure(rule->Save(content, withCredentials));
    }
    RecordWriter out(stream);
    out.Failure(w.Result());
    if (out.Ok())
        out.Block(content, kCrvPolicyMaxBytes, "Backup policy '" + m_name + "'");
    return out.Result();
}

CrvRetCode CrvClientBackupPolicies::Load(WbxByteStream& stream) {
    return StoredSet<PolicySetForm>::Load(PolicySetForm{this}, stream, m_policies);
}

CrvRetCode CrvClientBackupPolicies::Save(WbxByteStream& stream, bool withCredentials) const {
    // Writing resolves nothing, so it needs no owner.
    return StoredSet<PolicySetForm>::Save(PolicySetForm{/*owner=*/nullptr}, stream, m_policies,
                                          withCredentials);
}

// ===== objects ===================================================================================

CrvRetCode CrvClientBackupObject::Load(WbxByteStream& stream) {
    WbxByteStream block;
    uint16_t major = 0, minor = 0;
    uint32_t id = 0;
    CrvStringMap properties;
    if (!ReadBlock(stream, kCrvObjectBaseMaxBytes, block) || !ReadVersion(block, major, minor) ||
        !ReadUInt32(block, id) || (minor >= 1 && !ReadStringMap(block, properties))) {
        return CRV_BAD_FORMAT("Failed to read backup object");
    }
    const CrvRetCode rc = LoadOwn(stream);
    if (rc.IsFailure())
        return rc;
    m_id = id;
    m_properties = std::move(properties);
    return CrvRetCode();
}

CrvRetCode CrvClientBackupObject::Save(WbxByteStream& stream, bool withCredentials) const {
    WbxByteStream content;
    RecordWriter w(content);
    w.Version(1, 1);
    w.U32(m_id);
    w.Map(m_properties, "A backup object property");
    RecordWriter out(stream);
    out.Failure(w.Result());
    if (out.Ok())
        out.Block(content, kCrvObjectBaseMaxBytes, "The backup object's properties");
    if (!out.Ok())
        return out.Result();
    return SaveOwn(stream, withCredentials);
}

CrvRetCode CrvClientBackupObjectDirectory::LoadOwn(WbxByteStream& stream) {
    WbxByteStream block;
    uint16_t major = 0, minor = 0;
    std::string name, path;
    uint32_t policyId = 0;
    if (!ReadBlock(stream, 0, block) || !ReadVersion(block, major, minor) ||
        !ReadString(block, name) || !ReadString(block, path) || !ReadUInt32(block, policyId)) {
        return CRV_BAD_FORMAT("Failed to read backup folder");
    }
    CrvClientBackupSettingsOverride settings;
    const CrvRetCode rc = settings.Load(block);
    if (rc.IsFailure())
        return rc;
    m_name = std::move(name);
    m_path = std::move(path);
    m_policyId = policyId;
    m_policy = nullptr;
    m_override = std::move(settings);
    return CrvRetCode();
}

CrvRetCode CrvClientBackupObjectDirectory::SaveOwn(WbxByteStream& stream,
                                                   bool withCredentials) const {
    WbxByteStream content;
    RecordWriter w(content);
    w.Version(1, 0);
    w.Text(m_name, "The folder's cache name");
    w.Text(m_path, "The folder path");
    w.U32(m_policyId);
    if (w.Ok())
        w.Failure(m_override.Save(content, withCredentials));
    RecordWriter out(stream);
    out.Failure(w.Result());
    if (out.Ok())
        out.Block(content, 0, "Backup folder");
    return out.Result();
}

CrvRetCode CrvClientBackupObjectFilesInDir::LoadOwn(WbxByteStream& stream) {
    WbxByteStream block;
    uint16_t major = 0, minor = 0;
    std::string name, path;
    CrvStringMap files;
    if (!ReadBlock(stream, 0, block) || !ReadVersion(block, major, minor) ||
        !ReadString(block, name) || !ReadString(block, path) || !ReadStringMap(block, files)) {
        return CRV_BAD_FORMAT("Failed to read backup file list");
    }
    CrvClientBackupSettingsOverride settings;
    const CrvRetCode rc = settings.Load(block);
    if (rc.IsFailure())
        return rc;
    m_name = std::move(name);
    m_folderPath = std::move(path);
    m_files = std::move(files);
    m_override = std::move(settings);
    return CrvRetCode();
}

CrvRetCode CrvClientBackupObjectFilesInDir::SaveOwn(WbxByteStream& stream,
                                                    bool withCredentials) const {
    WbxByteStream content;
    RecordWriter w(content);
    w.Version(1, 0);
    w.Text(m_name, "The file list's cache name");
    w.Text(m_folderPath, "The file list's folder path");
    w.Map(m_files, "A listed file");
    if (w.Ok())
        w.Failure(m_override.Save(content, withCredentials));
    RecordWriter out(stream);
    out.Failure(w.Result());
    if (out.Ok())
        out.Block(content, 0, "Backup file list");
    return out.Result();
}

CrvRetCode CrvClientBackupObjects::Load(WbxByteStream& stream) {
    return StoredSet<ObjectSetForm>::Load(ObjectSetForm{m_settings, m_policies}, stream, m_objects);
}

CrvRetCode CrvClientBackupObjects::Save(WbxByteStream& stream, bool withCredentials) const {
    return StoredSet<ObjectSetForm>::Save(ObjectSetForm{m_settings, m_policies}, stream, m_objects,
                                          withCredentials);
}
