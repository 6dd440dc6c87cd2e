// Small helpers shared by the host sources.
#pragma once

#include <dirent.h>

namespace brelmo {

// Separator between the parts of a path.
constexpr char DIR_SEPARATOR = '/';
// Separator between the folders of a folder list.
constexpr char PATH_SEPARATOR = ':';

// Owns a directory listing and closes it however the scope is left.
class DirectoryListing {
public:
    explicit DirectoryListing(const char* path) : m_dir(::opendir(path)) {}
    ~DirectoryListing()
    {
        if (m_dir != nullptr)
            ::closedir(m_dir);
    }
    DirectoryListing(const DirectoryListing&) = delete;
    DirectoryListing& operator=(const DirectoryListing&) = delete;

    bool is_open() const { return m_dir != nullptr; }
    // The next entry, or nullptr at the end of the listing.
    const dirent* next() { return ::readdir(m_dir); }

private:
    DIR* m_dir;
};

}  // namespace brelmo
