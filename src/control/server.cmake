# velderhop_control
