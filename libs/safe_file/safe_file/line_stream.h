// A std::ostream onto an OutputFile that hands it whole lines only: what follows the last newline
// waits for its line's end. The text goes to the file when much has gathered and at flush(), so
// the file ends with a whole line whenever it is looked at, also after a full disk.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

#include "safe_file/output_file.h"

namespace safe_file {

class LineStream : public std::ostream {
 public:
  explicit LineStream(OutputFile& file);
  LineStream(const LineStream&) = delete;
  LineStream& operator=(const LineStream&) = delete;

 private:
  class Lines : public std::streambuf {
   public:
    explicit Lines(OutputFile& file) : file_(file) {}

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    // Writes the whole lines gathered; -1 (the stream's badbit) once the file failed.
    int sync() override;

   private:
    void writeWholeLines();

    OutputFile& file_;
    std::string pending_;
  };

  Lines lines_;
};

}  // namespace safe_file
