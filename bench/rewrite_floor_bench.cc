// rewrite_floor_bench FILE: the floor of any rewrite of FILE, in one
// process: FILE read and written anew beside itself (FILE.tmp) in 1 MB
// blocks, forced to disk and renamed over FILE, which frees the old file.
// It changes no byte; bench/filter_rules.sh times it beside "wortsieb -f",
// which does all of this too and filters on the way.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: rewrite_floor_bench FILE\n");
    return 2;
  }
  const std::string file = argv[1];
  const std::string temp = file + ".tmp";
  const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    std::perror(file.c_str());
    return 1;
  }
  const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    std::perror(temp.c_str());
    return 1;
  }
  std::vector<char> block(size_t{1} << 20);
  for (;;) {
    const ssize_t n = ::read(in, block.data(), block.size());
    if (n < 0) {
      std::perror(file.c_str());
      return 1;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, block.data() + done, static_cast<size_t>(n - done));
      if (w <= 0) {
        std::perror(temp.c_str());
        ::unlink(temp.c_str());
        return 1;
      }
      done += w;
    }
  }
  if (::fsync(out) != 0 || ::close(out) != 0 || ::rename(temp.c_str(), file.c_str()) != 0) {
    std::perror(temp.c_str());
    ::unlink(temp.c_str());
    return 1;
  }
  ::close(in);
  return 0;
}
