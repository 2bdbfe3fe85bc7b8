// The product header of the test tree.
#pragma once
