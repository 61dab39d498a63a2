include $(sort $(wildcard $(BR2_EXTERNAL_ARTFLASH_PATH)/package/*/*.mk))
