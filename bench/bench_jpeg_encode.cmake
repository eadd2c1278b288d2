# libjpeg-turbo's library, linked into this benchmark only as the peer to measure against.
find_package(JPEG REQUIRED)
target_link_libraries(${name} PRIVATE JPEG::JPEG)
