/*
 * Writes a file by streaming into a uniquely named temporary file beside it and renaming that over
 * the target, so the target is replaced only after a complete write.
 */
#include "atomic_file.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#define HALVEX_GETPID _getpid
#else
#include <unistd.h>
#define HALVEX_GETPID getpid
#endif

namespace halvex
{

bool writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& write)
{
    // The process id plus a per-process counter keeps concurrent writes, in this process or
    // another, from sharing a temporary file.
    static std::atomic<unsigned> serial{0};
    const std::string temporary = path + ".tmp" + std::to_string(HALVEX_GETPID()) + "-" +
                                  std::to_string(serial++);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out.is_open())
        {
            return false;
        }
        try
        {
            write(out);
        }
        catch (...)
        {
            out.close();
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            throw;
        }
        out.close();
        // Checked after close, which flushes the buffer, so a failed final write is caught.
        if (out.fail())
        {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error)
    {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return false;
    }
    return true;
}

} // namespace halvex
