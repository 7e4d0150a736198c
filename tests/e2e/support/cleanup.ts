// Registered ahead of every test file, so its afterAll runs after the file's own hooks have stopped the Hub.
import { afterAll } from 'vitest';
import { runCleanups } from './processes';

afterAll(() => runCleanups());
