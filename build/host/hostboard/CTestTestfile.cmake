# CMake generated Testfile for 
# Source directory: /work/main/hostboard
# Build directory: /work/main/build/host/hostboard
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
