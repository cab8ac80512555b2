SELECT EnableGpkgMode();
