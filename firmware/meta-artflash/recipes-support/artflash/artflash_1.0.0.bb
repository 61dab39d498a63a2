SUMMARY = "Program the 64 KiB Art image into /dev/mtd4"
DESCRIPTION = "Checks the 64 KiB Art image, has mtd_debug erase and write \
it at the start of /dev/mtd4, and reads the partition back."
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=0814286a67f61601770f3c8cfdecbe54"

# The source is the checkout this layer lies in, four folders up, of which
# only what the build needs is taken; an edit there changes the fetch's
# signature, so the next build takes it.
FILESEXTRAPATHS:prepend := "${THISDIR}/../../../..:"
SRC_URI = "file://CMakeLists.txt;subdir=${BP} \
           file://LICENSE;subdir=${BP} \
           file://src;subdir=${BP}"

inherit cmake

RDEPENDS:${PN} = "mtd-utils"
