#include "module/normal_path.h"

namespace host {
namespace {

// Absolute and already in normal form: a leading '/', then components that
// are neither empty nor "." nor "..", and no trailing '/'. The root "/" alone
// is left to the general route.
bool isAbsoluteAndNormal(std::string_view path)
{
    if (path.size() < 2 || path.front() != '/' || path.back() == '/')
        return false;
    for (size_t start = 1; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view component = path.substr(start, end - start);
        if (component.empty() || component == "." || component == "..")
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

std::string normalPath(std::string_view posixPath)
{
    if (isAbsoluteAndNormal(posixPath))
        return std::string(posixPath);
    std::filesystem::path normal(posixPath);
    if (normal.is_relative())
        normal = std::filesystem::current_path() / normal;
    normal = normal.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path())
        normal = normal.parent_path();
    return normal.native();
}

std::string relativeUnder(const std::string& file, std::string_view root)
{
    // Both normal: `file` lies under `root` exactly when its text goes on
    // from the root's with a separator, and the rest is the relative name.
    const std::string normalRoot = normalPath(root);
    if (normalRoot.size() > 1 && file.size() > normalRoot.size() + 1 &&
        file.compare(0, normalRoot.size(), normalRoot) == 0 && file[normalRoot.size()] == '/')
        return file.substr(normalRoot.size() + 1);
    const std::filesystem::path relative = std::filesystem::path(file).lexically_relative(normalRoot);
    if (relative.empty() || *relative.begin() == "..")
        return file;
    return relative.native();
}

} // namespace host
