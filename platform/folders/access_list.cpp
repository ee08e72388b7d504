#include "platform/folders/access_list.h"

#include <acl/libacl.h>
#include <sys/acl.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <type_traits>

namespace plat {
namespace {

struct AclFree {
    void operator()(void* p) const { ::acl_free(p); }
};
using Acl = std::unique_ptr<std::remove_pointer_t<acl_t>, AclFree>;

// Not kept by this file system: then the mode is all there is.
bool no_access_lists(int error) {
    return error == ENOTSUP || error == EOPNOTSUPP;
}

bool writes(acl_entry_t entry) {
    acl_permset_t permissions = nullptr;
    return ::acl_get_permset(entry, &permissions) == 0 && ::acl_get_perm(permissions, ACL_WRITE) == 1;
}

template <typename Id>
std::optional<Id> qualifier(acl_entry_t entry) {
    void* q = ::acl_get_qualifier(entry);
    if (q == nullptr)
        return std::nullopt;
    const Id id = *static_cast<const Id*>(q);
    ::acl_free(q);
    return id;
}

// Who besides the user and root the list lets write; is_default: a folder's default list, whose
// owning group and other entries are not in the mode.
std::optional<std::string> list_fault(acl_t acl, const struct stat& st, uid_t user, const OwnGroup& own_group,
                                      bool is_default) {
    const std::string which = is_default ? "its default access list" : "its access list";
    // The mask bounds every named entry and the owning group's; a list without one has neither.
    bool mask_writes = true;
    acl_entry_t entry = nullptr;
    for (int at = ACL_FIRST_ENTRY; ::acl_get_entry(acl, at, &entry) == 1; at = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        if (::acl_get_tag_type(entry, &tag) == 0 && tag == ACL_MASK)
            mask_writes = writes(entry);
    }
    for (int at = ACL_FIRST_ENTRY; ::acl_get_entry(acl, at, &entry) == 1; at = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        if (::acl_get_tag_type(entry, &tag) != 0)
            return which + " cannot be read: " + std::strerror(errno);
        if (!writes(entry))
            continue;
        switch (tag) {
        case ACL_USER: {
            const std::optional<uid_t> who = qualifier<uid_t>(entry);
            if (!who)
                return which + " cannot be read: " + std::strerror(errno);
            if (mask_writes && *who != user && *who != 0)
                return which + " lets user " + std::to_string(*who) + " write";
            break;
        }
        case ACL_GROUP: {
            const std::optional<gid_t> who = qualifier<gid_t>(entry);
            if (!who)
                return which + " cannot be read: " + std::strerror(errno);
            if (mask_writes && !own_group(*who))
                return which + " lets group " + std::to_string(*who) + " write";
            break;
        }
        case ACL_GROUP_OBJ:
            // A file made in the folder gets the folder's group (set-group-ID) or its maker's.
            if (is_default && mask_writes && !own_group(st.st_gid))
                return which + " lets group " + std::to_string(st.st_gid) + " write";
            break;
        case ACL_OTHER:
            if (is_default)
                return which + " lets every user write";
            break;
        default:
            break;
        }
    }
    return std::nullopt;
}

// Reads one list of the entry: through fd when it is a descriptor that can be read from, else by
// path. Null with errno set when it cannot be read.
Acl read_list(int fd, const char* path, acl_type_t type) {
    if (type == ACL_TYPE_ACCESS && fd >= 0) {
        Acl acl(::acl_get_fd(fd));
        if (acl || errno != EBADF) // EBADF: an O_PATH descriptor, read by its path
            return acl;
    }
    return Acl(::acl_get_file(path, type));
}

std::optional<std::string> fault(int fd, const char* path, const struct stat& st, uid_t user,
                                 const OwnGroup& own_group, bool with_default) {
    for (const acl_type_t type : {ACL_TYPE_ACCESS, ACL_TYPE_DEFAULT}) {
        const bool is_default = type == ACL_TYPE_DEFAULT;
        if (is_default && (!with_default || !S_ISDIR(st.st_mode)))
            break;
        const Acl acl = read_list(fd, path, type);
        if (!acl) {
            if (no_access_lists(errno))
                return std::nullopt;
            return std::string(is_default ? "its default access list" : "its access list") +
                   " cannot be read: " + std::strerror(errno);
        }
        if (auto why = list_fault(acl.get(), st, user, own_group, is_default))
            return why;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> access_list_fault(int fd, const struct stat& st, uid_t user,
                                             const OwnGroup& own_group, bool with_default) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    return fault(fd, path.c_str(), st, user, own_group, with_default);
}

std::optional<std::string> access_list_fault(const std::filesystem::path& path, const struct stat& st,
                                             uid_t user, const OwnGroup& own_group, bool with_default) {
    return fault(-1, path.c_str(), st, user, own_group, with_default);
}

bool drop_default_access_list(const std::filesystem::path& folder, std::string* error) {
    // Only a list that is there is removed: a folder without one (on a read-only file system
    // too) is as it should be.
    if (const Acl list{::acl_get_file(folder.c_str(), ACL_TYPE_DEFAULT)}) {
        acl_entry_t entry = nullptr;
        if (::acl_get_entry(list.get(), ACL_FIRST_ENTRY, &entry) == 0)
            return true;
    } else if (no_access_lists(errno)) {
        return true;
    }
    if (::acl_delete_def_file(folder.c_str()) == 0 || no_access_lists(errno))
        return true;
    if (error)
        *error = folder.string() + ": its default access list cannot be removed: " + std::strerror(errno);
    return false;
}

} // namespace plat
