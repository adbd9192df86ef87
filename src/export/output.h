#pragma once
// The two outputs of a dump: a .sql file, or a .zip archive holding the
// script as its one entry. Both write into a temporary file beside the
// output path that replaces it only when the dump is complete; dropped
// unfinished, they leave the path as it was. Private to src/export.

#include <memory>
#include <string>
#include <string_view>

#include "export/dump_format.h"
#include "util/result.h"

namespace sql_export::detail {

class FinishingOutput : public Output {
public:
    // Ends the output and puts it in place of the path.
    virtual util::Status finish() = 0;
};

util::Result<std::unique_ptr<FinishingOutput>> open_sql_output(const std::string& path);
util::Result<std::unique_ptr<FinishingOutput>> open_zip_output(const std::string& path,
                                                               std::string_view entry_name);

}  // namespace sql_export::detail
