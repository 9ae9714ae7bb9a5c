#pragma once

namespace orvo {

// Qt's image allocation limit is one value for the whole process (a static of QImageReader):
// a decode that set it for itself would leave it there for every later decode, on every
// thread. The limit stays at Qt's default; a decode that needs more, of a picture the client
// made itself, raises it for as long as this object lives, and the highest raise in force
// holds.
class ImageReaderLimit {
public:
    static constexpr int kDefaultMegabytes = 256;

    explicit ImageReaderLimit(int megabytes);
    ~ImageReaderLimit();
    ImageReaderLimit(const ImageReaderLimit&) = delete;
    ImageReaderLimit& operator=(const ImageReaderLimit&) = delete;

private:
    int m_megabytes;
};

} // namespace orvo
