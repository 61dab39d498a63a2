################################################################################
#
# artflash
#
################################################################################

ARTFLASH_VERSION = 1.0.0
# The checkout this external tree lies in, of which only what the build
# needs is copied: the checkout may hold build folders and caches too.
ARTFLASH_SITE = $(BR2_EXTERNAL_ARTFLASH_PATH)/../..
ARTFLASH_SITE_METHOD = local
ARTFLASH_OVERRIDE_SRCDIR_RSYNC_EXCLUSIONS = \
	--include /CMakeLists.txt \
	--include /LICENSE \
	--include '/src/***' \
	--exclude '*'
ARTFLASH_LICENSE = MIT
ARTFLASH_LICENSE_FILES = LICENSE

$(eval $(cmake-package))
