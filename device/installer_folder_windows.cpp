#include "device/installer_folder_windows.h"

#include <QDir>
#include <QFileInfo>

#include <aclapi.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>

#include "device/installer_folder.h"
#include "device/system_text_windows.h"

namespace {

struct SidFree {
    void operator()(void* sid) const { FreeSid(sid); }
};
using OwnedSid = std::unique_ptr<void, SidFree>;

OwnedSid well_known(SID_IDENTIFIER_AUTHORITY authority, std::initializer_list<DWORD> ids) {
    DWORD rids[8] = {};
    std::copy(ids.begin(), ids.end(), rids);
    PSID sid = nullptr;
    if (!AllocateAndInitializeSid(&authority, static_cast<BYTE>(ids.size()), rids[0], rids[1], rids[2], rids[3],
                                  rids[4], rids[5], rids[6], rids[7], &sid))
        return nullptr;
    return OwnedSid(sid);
}

// The account this program runs as: the one the rights prompt leaves unelevated.
std::vector<BYTE> user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    const bool read = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    const DWORD error = GetLastError();
    CloseHandle(token);
    SetLastError(error);
    if (!read)
        return {};
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const BYTE* start = static_cast<const BYTE*>(sid);
    return std::vector<BYTE>(start, start + GetLengthSid(sid));
}

}  // namespace

std::vector<BYTE> installer_folder_acl() {
    std::vector<BYTE> user = user_sid();
    const OwnedSid administrators =
        well_known(SECURITY_NT_AUTHORITY, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS});
    const OwnedSid owner_rights = well_known(SECURITY_CREATOR_SID_AUTHORITY, {SECURITY_CREATOR_OWNER_RIGHTS_RID});
    if (user.empty() || !administrators || !owner_rights)
        return {};

    // Every entry reaches the installer file as well: another administrator's elevated installer,
    // and the prompt that shows its signature, read it through the administrators' one.
    constexpr DWORD read_and_run = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
    constexpr BYTE everything_below = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    struct Entry {
        PSID sid;
        BYTE flags;
        DWORD rights;
    };
    const Entry entries[] = {
        {user.data(), everything_below, read_and_run},
        {administrators.get(), everything_below, read_and_run},
        // Named, the owner's rights replace the standing ones to read and change the entries.
        {owner_rights.get(), everything_below, read_and_run},
        // The files only, not the folder: deleting the installer adds nothing to the folder, and
        // without it only an administrator could clear the folder away once the installer has ended.
        {user.data(), OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE, DELETE},
    };
    DWORD size = sizeof(ACL);
    for (const Entry& entry : entries)
        size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(entry.sid);
    std::vector<BYTE> acl(size);
    if (!InitializeAcl(reinterpret_cast<ACL*>(acl.data()), size, ACL_REVISION))
        return {};
    for (const Entry& entry : entries)
        if (!AddAccessAllowedAceEx(reinterpret_cast<ACL*>(acl.data()), ACL_REVISION, entry.flags, entry.rights,
                                   entry.sid))
            return {};
    return acl;
}

std::optional<QString> lock_installer_folder(const QString& folder) {
    std::vector<BYTE> acl = installer_folder_acl();
    if (acl.empty())
        return system_message(GetLastError());
    // Protected: what the temporary folder above hands down (the user's full control) is dropped,
    // on the folder and on the file already inside it.
    std::wstring path = QDir::toNativeSeparators(QFileInfo(folder).absoluteFilePath()).toStdWString();
    const DWORD status = SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                               nullptr, nullptr, reinterpret_cast<ACL*>(acl.data()), nullptr);
    if (status != ERROR_SUCCESS)
        return system_message(status);
    return std::nullopt;
}
