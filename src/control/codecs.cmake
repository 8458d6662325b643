# velderhop_control_codecs
